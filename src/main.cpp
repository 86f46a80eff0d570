// qel: the desktop program. Without arguments it opens the window; with any
// argument it is the command line.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/bindings.h"
#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"
#include "platform/desktop_toast.h"
#include "platform/gtk_shell.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace {

// How long a quit waits for binding calls that are still running.
constexpr auto kCallDrainLimit = std::chrono::seconds(3);

int RunCommandLine() {
  std::fprintf(stderr,
               "qel: the command line is not part of this build yet; "
               "start qel without arguments to open the window\n");
  return 1;
}

// Keeps this the only desktop instance; nullopt when another one runs (it has
// been asked to show its window) and this process should end.
std::optional<std::unique_ptr<qel::platform::SingleInstance>> EnsureSingleInstance() {
  using qel::platform::SingleInstance;
  auto dir = SingleInstance::RuntimeDir();
  if (!dir) {
    QEL_LOG("single instance check skipped: {}", dir.error().message());
    return std::unique_ptr<SingleInstance>();
  }
  auto instance = SingleInstance::Acquire(*dir, [] {
    QEL_LOG("another start of qel asked to show the window");
    qel::platform::Tray::ShowWindow();
  });
  if (!instance) {
    QEL_LOG("single instance check skipped: {}", instance.error().message());
    return std::unique_ptr<SingleInstance>();
  }
  if ((*instance)->role() == SingleInstance::Role::kSecondary) return std::nullopt;
  return std::move(*instance);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return RunCommandLine();

  std::unique_ptr<qel::platform::SingleInstance> instance;
  if (!qel::app::LoadMultiInstanceSetting()) {
    auto held = EnsureSingleInstance();
    if (!held) return 0;
    instance = std::move(*held);
  }

  if (!gtk_init_check(&argc, &argv)) {
    QEL_LOG("fatal: the window cannot open: no display");
    return 1;
  }
  auto tray = qel::platform::Tray::Start();

  qel::bridge::EventBus events;
  auto app = qel::app::App::New(qel::app::AppEnvironment{
      &events, [](const qel::notify::Toast& t) { return qel::platform::ShowDesktopToast(t); }, nullptr});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message().c_str());
    return 2;
  }
  auto app_dir = qel::utils::GetConfigDir();
  if (app_dir) tray->SetIcon(*app_dir / "appicon.png");

  qel::bridge::Dispatcher dispatcher;
  qel::app::RegisterAppBindings(dispatcher, **app);
  qel::platform::ShellHooks hooks = (*app)->Hooks();
  hooks.startup = [&](qel::platform::WindowShell& shell) {
    (*app)->Startup(shell);
    dispatcher.MarkReady();
  };

  qel::platform::GtkShellOptions options;
  options.data_dir = app_dir ? *app_dir / "webview" : std::filesystem::path(g_get_user_cache_dir()) / "qel-webview";
  if (app_dir) options.icon_path = *app_dir / "appicon.png";
  options.dispatcher = &dispatcher;
  options.events = &events;
  options.hooks = std::move(hooks);
  auto shell = qel::platform::GtkShell::Create(std::move(options));
  if (!shell) {
    QEL_LOG("fatal: {}", shell.error().message());
    return 1;
  }
  if (auto run = (*shell)->Run(); !run) {
    QEL_LOG("fatal: {}", run.error().message());
    return 1;
  }

  qel::platform::windowContext.store(nullptr);
  tray.reset();
  auto deadline = std::chrono::steady_clock::now() + kCallDrainLimit;
  while ((*shell)->CallsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if ((*shell)->CallsInFlight() > 0) {
    // A binding still blocks (a long remote command); the process ends anyway,
    // as quitting promises, without tearing objects down under it.
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}
