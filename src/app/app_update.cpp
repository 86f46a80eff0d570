/*
 * Runs the update checker over the update block of app_settings.json, where a missing block reads
 * as auto-check on with nothing skipped. The constructor fills in the client's manifest URL and
 * current version, and the launcher. Each check passes the skipped version to the client. The
 * automatic check and the quit timer run on jthreads, and destroying the updater stops and joins
 * them.
 */
#include "app/app_update.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/app_settings.h"
#include "app/connection_import.h"
#include "utils/text.h"
#include "utils/logging.h"
#include "version/version.h"

#ifndef QEL_DEFAULT_UPDATE_SERVER
#error "QEL_DEFAULT_UPDATE_SERVER must name the update server (set by CMake)"
#endif

namespace qel::app {
namespace {

UpdateSettings CurrentUpdateSettings() {
  // A file without an update block counts as auto-check on with no version skipped.
  return LoadAppSettings().update.value_or(UpdateSettings{.auto_check = true, .skipped_version = {}});
}

Result<void> ChangeUpdateSettings(const std::function<void(UpdateSettings&)>& change) {
  return UpdateAppSettings([&](AppSettings& settings) -> Result<void> {
    // The block is created with the same defaults before the change, so the first change also
    // writes the other field.
    if (!settings.update) settings.update = UpdateSettings{.auto_check = true, .skipped_version = {}};
    change(*settings.update);
    return {};
  });
}

// Sleeps for `delay` unless `stop` is requested first; true when it slept through.
bool WaitFor(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so wait_for returns false on both timeout and stop; the stop check
  // tells the two apart. With a 5-second delay, a stop after 2 seconds gives false and a full wait
  // gives true.
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

std::string UpdateServer() {
  // An empty variable counts as unset and falls back to the server fixed at build time.
  if (const char* server = std::getenv("QEL_UPDATE_SERVER"); server != nullptr && *server != '\0') return server;
  return QEL_DEFAULT_UPDATE_SERVER;
}

AppUpdater::AppUpdater(Options options) : options_(std::move(options)), client_([&] {
  // The client options are built in the member initializer, before client_ exists; non-empty
  // values from the caller are kept.
  UpdateClientOptions client = options_.client;
  if (client.manifest_url.empty() && !UpdateServer().empty()) client.manifest_url = ManifestURL(UpdateServer());
  if (client.current_version.empty()) client.current_version = std::string(version::Version());
  return client;
}()) {
  // These defaults go into options_ after client_ has been built; client_ does not use them.
  if (options_.download_dir.empty()) options_.download_dir = DefaultUpdateDir();
  if (!options_.launch) options_.launch = LaunchInstaller;
}

AppUpdater::~AppUpdater() = default;  // the jthreads stop and join

std::string AppUpdater::GetAppVersion() const {
  utils::Json json = utils::Json::object();
  json["buildTime"] = version::BuildTime();
  json["commit"] = version::Commit();
  json["os"] = "linux";
  json["version"] = client_.options().current_version;
  return utils::ToGoJSON(json, utils::JsonStyle::kCompact);
}

std::string AppUpdater::GetUpdateSettings() const {
  const UpdateSettings settings = CurrentUpdateSettings();
  utils::Json json = utils::Json::object();
  json["auto_check"] = settings.auto_check;
  json["skipped_version"] = settings.skipped_version;
  return utils::ToGoJSON(json, utils::JsonStyle::kCompact);
}

Result<void> AppUpdater::SetUpdateAutoCheck(bool on) const {
  return ChangeUpdateSettings([on](UpdateSettings& s) { s.auto_check = on; });
}

Result<void> AppUpdater::SkipUpdateVersion(const std::string& version) const {
  const std::string trimmed(utils::TrimSpace(version));
  return ChangeUpdateSettings([&](UpdateSettings& s) { s.skipped_version = trimmed; });
}

void AppUpdater::WaitForAutoCheck() {
  if (auto_check_.joinable()) auto_check_.join();
}

UpdateInfo AppUpdater::Check() const { return client_.Check(CurrentUpdateSettings().skipped_version); }

std::string AppUpdater::CheckForUpdate() const { return utils::ToGoJSON(ToJson(Check()), utils::JsonStyle::kCompact); }

Result<std::string> AppUpdater::DownloadAndInstallUpdate(platform::WindowShell* shell) {
  const auto prepared = QEL_TRY(PrepareUpdateInstall(client_, CurrentUpdateSettings().skipped_version,
                                                     options_.download_dir, kInstallerFileName));
  // When the version is already current, nothing is launched and no quit timer starts.
  if (prepared.up_to_date) return std::string("已是最新版本");
  QEL_TRY(options_.launch(prepared.installer));
  if (shell != nullptr) {
    std::lock_guard lock(quit_mu_);
    // Assigning a new jthread first stops and joins any earlier timer, and quit_mu_ serializes two
    // calls that race here.
    quit_timer_ = std::jthread([shell](std::stop_token stop) {
      if (WaitFor(stop, kQuitAfterHandOver)) shell->Quit();
    });
  }
  return std::string("安装程序已启动，应用即将退出并完成更新");
}

void AppUpdater::StartAutoCheck(EmitFn emit, std::function<platform::WindowShell*()> window) {
  // Without a configured server there is nothing to ask, and nothing to log at every start.
  if (!CurrentUpdateSettings().auto_check || client_.options().manifest_url.empty()) return;
  auto_check_ = std::jthread([this, emit = std::move(emit), window = std::move(window)](std::stop_token stop) {
    // A stop during the delay, as from the destructor, ends the thread without checking.
    if (!WaitFor(stop, options_.auto_check_delay)) return;
    const UpdateInfo info = Check();
    if (!info.error.empty()) {
      QEL_LOG("[update] check failed: {}", info.error);
      return;
    }
    // The window is asked for only after the check, so a window that is gone by then gets no
    // event; a stop requested during the check also holds it back.
    if (info.available && !info.skipped && window() != nullptr && !stop.stop_requested()) {
      emit("update:available", ToJson(info));
    }
  });
}

}  // namespace qel::app
