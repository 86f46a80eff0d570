// The desktop program's application object.
//
// App owns one instance of every manager (built by NewApp in a fixed order), is
// the receiver of every page binding (see bindings.h) and carries the shell's
// lifecycle hooks. Fields are written by NewApp and Startup before any binding
// runs; the dispatcher refuses calls until Startup is over, so bindings read them
// without a lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bridge/event_bus.h"
#include "keymanager/key_manager.h"
#include "notify/notify.h"
#include "platform/window_shell.h"
#include "scriptmanager/script_store.h"
#include "sshmanager/ssh_manager.h"
#include "taskmanager/task_store.h"
#include "usermanager/user_manager.h"
#include "utils/error.h"

namespace qel::app {

struct AppSettings;
class AppUpdater;

// What the host program gives App beyond the stores it builds itself.
struct AppEnvironment {
  // Events to the page; must outlive App.
  bridge::EventBus* events = nullptr;
  // Desktop toasts; absent in qel-webhost.
  notify::ToastFn toast;
  // Sleep used by the window-restore refresher; tests make it instant.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class App {
 public:
  // Builds every manager in order. The error is the start-up message
  // ("Failed to create UserManager: ..."); the caller prints it and exits 2.
  static Result<std::unique_ptr<App>> New(AppEnvironment env);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks, called by the window shell.
  void Startup(platform::WindowShell& shell);
  void DomReady(platform::WindowShell& shell);
  bool BeforeClose(platform::WindowShell& shell);
  void Shutdown(platform::WindowShell& shell);
  platform::ShellHooks Hooks();

  // --- bindings of the application frame ---
  void HideWindow();
  std::string Greet(const std::string& name);
  [[noreturn]] void ExitApplication();
  std::map<std::string, int64_t> GetStatistics();
  Result<std::string> GetConfigDir();
  Result<std::string> GetLogDir();
  Result<std::string> GetLogFilePath();
  Result<void> OpenDirectory(const std::string& path);
  Result<void> OpenBackupsDirectory();

  // --- settings, language and lock screen ---
  std::string GetLanguage();
  Result<void> SetLanguage(const std::string& language);
  bool GetAllowMultipleWindows();
  Result<void> SetAllowMultipleWindows(bool allow);
  struct NotificationData {
    bool enabled = false, task = false, script = false, tunnel = false, ai = false, mcp = false;
  };
  NotificationData GetNotificationSettings();
  Result<void> SetNotificationSettings(const NotificationData& data);
  struct LockScreenData {
    bool enabled = false;
    int64_t timeout_minutes = 0;
    bool has_password = false;
  };
  LockScreenData GetLockScreenSettings();
  Result<void> SetLockScreenEnabled(bool enabled);
  Result<void> SetLockScreenTimeout(int64_t minutes);
  Result<void> SetLockScreenPassword(const std::string& old_password, const std::string& new_password);
  Result<void> ClearLockScreenPassword(const std::string& password);
  bool VerifyLockScreenPassword(const std::string& password);

  // --- notifications ---
  std::vector<notify::Record> GetNotifications();
  void ClearNotifications();

  // --- helpers for the start-up of other parts ---
  void ApplyNotificationSettings(const AppSettings& settings);
  bool NotifyVisible() const;
  void Emit(const std::string& name, const utils::Json& payload) const;

  notify::Manager& notifier() { return *notifier_; }
  usermanager::UserManager& users() { return *user_manager_; }
  keymanager::KeyManager& keys() { return *key_manager_; }
  sshmanager::SSHManager& connections() { return *ssh_manager_; }
  scriptmanager::ScriptManager& scripts() { return *script_manager_; }
  taskmanager::TaskManager& tasks() { return *task_manager_; }
  platform::WindowShell* shell() const { return ctx_.load(std::memory_order_acquire); }
  // The update checker behind the update bindings (app_update.h).
  AppUpdater& updater() { return *updater_; }

 private:
  explicit App(AppEnvironment env);
  void PrepareNotifyIcon();
  void StartRestoreRefresher();

  AppEnvironment env_;
  std::atomic<platform::WindowShell*> ctx_{nullptr};
  // Stores in the order NewApp opens them; the connection store refers to the
  // user and key stores, so it is declared (and destroyed) after them.
  std::unique_ptr<usermanager::UserManager> user_manager_;
  std::unique_ptr<keymanager::KeyManager> key_manager_;
  std::unique_ptr<sshmanager::SSHManager> ssh_manager_;
  std::unique_ptr<scriptmanager::ScriptManager> script_manager_;
  std::unique_ptr<taskmanager::TaskManager> task_manager_;
  std::unique_ptr<notify::Manager> notifier_;
  std::jthread restore_refresher_;
  std::unique_ptr<AppUpdater> updater_;
};

utils::Json ToJson(const App::NotificationData& data);
Result<void> FromJson(const utils::Json& json, App::NotificationData& data);
utils::Json ToJson(const App::LockScreenData& data);

}  // namespace qel::app
