/*
 * Owns the application's stores (users, keys, SSH connections, scripts, tasks), the notification
 * manager and the updater, and ties them to the window shell's lifecycle. New opens the stores one
 * by one and stops at the first failure. Hooks hands the shell four callbacks. Startup records the
 * shell, runs the backup pass, routes notifications to the page as events and starts the
 * restore-refresher thread. DomReady starts the updater's checks, and Shutdown ends terminal
 * sessions and stops that thread. Events reach the page only through env_.events, when it is set.
 * The remaining methods are bindings the page calls directly.
 */
#include "app/app.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app_backup.h"
#include "app/app_icon.h"
#include "app/app_settings.h"
#include "app/app_update.h"
#include "app/restore_refresher.h"
#include "platform/launcher.h"
#include "sshmanager/terminal_session.h"
#include "utils/files.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::app {

App::App(AppEnvironment env) : env_(std::move(env)) {
  // Supplies a real sleep when the environment gives none, so the restore refresher always has one
  // to call.
  if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

App::~App() {
  // The emit callback set in Startup captures this, so it is cleared before the App goes away.
  if (notifier_) notifier_->SetEmitFn(nullptr);
}

Result<std::unique_ptr<App>> App::New(AppEnvironment env) {
  std::unique_ptr<App> app(new App(std::move(env)));
  // A store that cannot be opened stops start-up with a message naming it.
  auto users = usermanager::NewUserManager();
  if (!users) return Fail("Failed to create UserManager: " + users.error().message());
  app->user_manager_ = std::move(*users);
  auto keys = keymanager::NewKeyManager();
  if (!keys) return Fail("Failed to create KeyManager: " + keys.error().message());
  app->key_manager_ = std::move(*keys);
  // The SSH store takes the user and key stores by reference, so those two must be opened first.
  auto connections = sshmanager::NewSSHManager(*app->user_manager_, *app->key_manager_);
  if (!connections) return Fail("Failed to create SSHManager: " + connections.error().message());
  app->ssh_manager_ = std::move(*connections);
  auto scripts = scriptmanager::ScriptManager::Open();
  if (!scripts) return Fail("Failed to create ScriptManager: " + scripts.error().message());
  app->script_manager_ = std::move(*scripts);
  auto tasks = taskmanager::TaskManager::Open();
  if (!tasks) return Fail("Failed to create TaskManager: " + tasks.error().message());
  app->task_manager_ = std::move(*tasks);
  app->notifier_ = std::make_unique<notify::Manager>();
  app->ApplyNotificationSettings(LoadAppSettings());
  // Captures the raw App pointer; the notifier is owned by the App, so it cannot outlive it.
  app->notifier_->SetVisibleFn([raw = app.get()] { return raw->NotifyVisible(); });
  app->PrepareNotifyIcon();
  if (app->env_.toast) app->notifier_->SetToastFn(app->env_.toast);
  app->updater_ = std::make_unique<AppUpdater>(AppUpdater::Options{});
  return app;
}

void App::ApplyNotificationSettings(const AppSettings& settings) {
  notify::Settings s;
  // Until the saved settings mark notifications as initialized, the defaults of notify::Settings
  // apply.
  if (settings.notifications.initialized) {
    const auto& n = settings.notifications;
    s = notify::Settings{n.enabled, n.task, n.script, n.tunnel, n.ai, n.mcp};
  }
  notifier_->Update(s, settings.language);
}

bool App::NotifyVisible() const {
  // A hidden window counts as not visible; with no shell yet, notifications count as visible.
  if (platform::windowHidden.load()) return false;
  platform::WindowShell* s = shell();
  return s == nullptr || !s->IsMinimised();
}

void App::PrepareNotifyIcon() {
  notify::SetAppName("QEL");
  auto dir = utils::GetConfigDir();
  if (!dir) return;
  const auto path = *dir / "appicon.png";
  auto current = utils::ReadFileIfExists(path);
  // Rewrites the icon when reading fails, the file is absent, or its bytes differ from the
  // built-in PNG; otherwise the existing file is reused.
  if (!current || !*current || **current != AppIconPng()) {
    if (auto w = utils::WriteFileAtomic(path, AppIconPng(), 0644); !w) {
      QEL_LOG("[notify] failed to write notification icon: {}", w.error().message());
      return;
    }
  }
  notifier_->SetIconPath(path.string());
}

void App::Emit(const std::string& name, const utils::Json& payload) const {
  if (env_.events) env_.events->Emit(name, payload);
}

void App::Startup(platform::WindowShell& shell) {
  // Published with release ordering so other threads, such as the restore refresher, that read
  // ctx_ see the shell.
  ctx_.store(&shell, std::memory_order_release);
  platform::windowContext.store(&shell);
  // Once per start, before the emitters: only logs its failures.
  const auto now = std::chrono::system_clock::now();
  CreateAutoBackup(now);
  CleanupOldBackups(now);
  // From here on, each new notification record reaches the page as a "notify:new" event.
  notifier_->SetEmitFn([this](const notify::Record& record) { Emit("notify:new", ToJson(record)); });
  StartRestoreRefresher();
}

void App::DomReady(platform::WindowShell&) {
  updater_->StartAutoCheck([this](const std::string& name, const utils::Json& payload) { Emit(name, payload); },
                           [this] { return shell(); });
}

bool App::BeforeClose(platform::WindowShell&) { return false; }

void App::Shutdown(platform::WindowShell&) {
  // Sessions emit through this App from their own threads: end them while it is whole.
  sshmanager::CloseAllTerminalSessions();
  // Requesting stop wakes the refresher's stop-aware wait at once instead of after a full
  // interval.
  restore_refresher_.request_stop();
  if (restore_refresher_.joinable()) restore_refresher_.join();
}

platform::ShellHooks App::Hooks() {
  return platform::ShellHooks{
      [this](platform::WindowShell& s) { Startup(s); },
      [this](platform::WindowShell& s) { DomReady(s); },
      [this](platform::WindowShell& s) { return BeforeClose(s); },
      [this](platform::WindowShell& s) { Shutdown(s); },
  };
}

void App::StartRestoreRefresher() {
  // A second call while the thread runs does nothing.
  if (restore_refresher_.joinable()) return;
  restore_refresher_ = std::jthread([this](std::stop_token stop) {
    RestoreRefresher refresher(env_.sleep);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (true) {
      // The predicate is always false, so the wait ends only by timeout, one tick per kInterval,
      // or by a stop request.
      cv.wait_for(lock, stop, RestoreRefresher::kInterval, [] { return false; });
      if (stop.stop_requested()) return;
      // Gets the current shell, which may be null.
      refresher.Tick(shell());
    }
  });
}

void App::HideWindow() {
  // Sets the flag first, so NotifyVisible reports hidden even when there is no shell to hide.
  platform::windowHidden.store(true);
  if (auto* s = shell()) s->Hide();
}

std::string App::Greet(const std::string& name) { return "Hello " + name + ", It's show time!"; }

void App::ExitApplication() {
  // At once and without the shutdown hook, as a quit from the page asks; the
  // log writes straight to its file, so only stdio needs flushing.
  std::fflush(nullptr);
  // _exit runs no destructors or exit handlers, which is why the fflush is needed.
  _exit(0);
}

std::map<std::string, int64_t> App::GetStatistics() {
  std::map<std::string, int64_t> stats;
  // Pre-fills all seven keys with 0, so "tunnels" and "aiProviders" are still reported, as 0.
  for (const char* key : {"keys", "users", "sshConnections", "tunnels", "scripts", "tasks", "aiProviders"}) {
    stats[key] = 0;
  }
  // These stores cannot fail a listing; the tunnel and AI provider stores join
  // App with their own parts of the program.
  stats["keys"] = static_cast<int64_t>(key_manager_->GetAllKeys().size());
  stats["users"] = static_cast<int64_t>(user_manager_->GetAllUsers().size());
  stats["sshConnections"] = static_cast<int64_t>(ssh_manager_->GetAllConnections().size());
  stats["scripts"] = static_cast<int64_t>(script_manager_->GetAllScripts().size());
  stats["tasks"] = static_cast<int64_t>(task_manager_->GetAllTasks().size());
  return stats;
}

Result<std::string> App::GetConfigDir() {
  auto dir = QEL_TRY(utils::GetConfigDir());
  return dir.string();
}

Result<std::string> App::GetLogDir() {
  auto dir = QEL_TRY(utils::GetLogDir());
  return dir.string();
}

Result<std::string> App::GetLogFilePath() {
  auto dir = QEL_TRY(utils::GetLogDir());
  // The log file is app.log inside the log directory.
  return (dir / "app.log").string();
}

Result<void> App::OpenDirectory(const std::string& path) { return platform::OpenDirectory(path); }

Result<void> App::OpenBackupsDirectory() {
  auto dir = utils::GetConfigDir();
  if (!dir) return Fail("获取配置目录失败：" + dir.error().message());
  // Opens the backups folder inside the config directory; whether that folder exists is not
  // checked here.
  return platform::OpenDirectory(*dir / "backups");
}

std::vector<notify::Record> App::GetNotifications() { return notifier_->History(); }

void App::ClearNotifications() { notifier_->Clear(); }

}  // namespace qel::app
