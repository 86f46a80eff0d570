// The update checker of the desktop program: its bindings, the automatic check
// after the page has loaded, and the hand-over to the system's package
// installer.
//
// The manifest comes from "<server>/qel/stable.json"; the server is
// QEL_UPDATE_SERVER from the environment when set, else the one fixed at build
// time. Thread-safe: bindings may run concurrently with the automatic check.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/update_client.h"
#include "platform/window_shell.h"
#include "utils/error.h"
#include "utils/json.h"

namespace qel::app {

// The installer's file name in the download folder.
inline constexpr std::string_view kInstallerFileName = "qel-amd64-installer.deb";
// The automatic check waits this long after the page has loaded.
inline constexpr std::chrono::seconds kAutoCheckDelay{5};
// The program quits this long after the installer was handed over.
inline constexpr std::chrono::milliseconds kQuitAfterHandOver{800};

// The address of the update server in use.
std::string UpdateServer();

// Hands a verified installer to the system's package installer (the desktop's
// default application for the file); returns once it was launched.
Result<void> LaunchInstaller(const std::filesystem::path& path);

class AppUpdater {
 public:
  using EmitFn = std::function<void(const std::string& name, const utils::Json& payload)>;
  using LaunchFn = std::function<Result<void>(const std::filesystem::path&)>;

  struct Options {
    UpdateClientOptions client;  // manifest_url and current_version are filled in when empty
    std::filesystem::path download_dir;  // DefaultUpdateDir() when empty
    LaunchFn launch;                     // LaunchInstaller when empty
    std::chrono::milliseconds auto_check_delay = kAutoCheckDelay;
  };

  explicit AppUpdater(Options options);
  // Stops a pending automatic check and waits for background work to end.
  ~AppUpdater();
  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  // Bindings.
  std::string GetAppVersion() const;
  std::string GetUpdateSettings() const;
  Result<void> SetUpdateAutoCheck(bool on) const;
  Result<void> SkipUpdateVersion(const std::string& version) const;
  std::string CheckForUpdate() const;
  Result<std::string> DownloadAndInstallUpdate(platform::WindowShell* shell);

  // Unless automatic checks are off: after the delay, one check in the
  // background; "update:available" is emitted when a newer version that the
  // user has not skipped exists and the window is there.
  void StartAutoCheck(EmitFn emit, std::function<platform::WindowShell*()> window);
  // Waits until a started automatic check has run to its end (without
  // cutting its delay short).
  void WaitForAutoCheck();

 private:
  UpdateInfo Check() const;

  Options options_;
  UpdateClient client_;
  std::jthread auto_check_;  // touched only by StartAutoCheck (the shell's dom-ready hook)
  std::mutex quit_mu_;       // two install calls may race to start the quit timer
  std::jthread quit_timer_;
};

}  // namespace qel::app
