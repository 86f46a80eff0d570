// The desktop window: one frameless GTK window holding a WebKit web view that
// shows the embedded page from qel://app/ and reaches App through the bridge.
//
// Calls from the page arrive on the script-message handler "qel" (with reply),
// run on a thread of their own and are answered on the main thread; events go
// to the page with call_async_javascript_function once the page said it is
// ready. There is no network listener. Only qel:// pages may load in the view:
// an outside address is handed to the browser instead, so no foreign page ever
// reaches the bindings.
//
// Create and Run on the main thread after gtk_init; every WindowShell method may
// be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"
#include "platform/window_shell.h"
#include "utils/error.h"

namespace qel::platform {

struct GtkShellOptions {
  std::string title = "qel";
  int width = 1024;
  int height = 768;
  // localStorage and caches of the page (created when missing).
  std::filesystem::path data_dir;
  std::filesystem::path icon_path;  // window icon; may be empty
  const bridge::Dispatcher* dispatcher = nullptr;
  bridge::EventBus* events = nullptr;
  ShellHooks hooks;
};

class GtkShell final : public WindowShell {
 public:
  static Result<std::unique_ptr<GtkShell>> Create(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Shows the window maximised, runs `startup`, loads the page and runs the main
  // loop until Quit. Then runs nothing more: `shutdown` has run inside Quit.
  Result<void> Run();

  void Show() override;
  void Hide() override;
  void Minimise() override;
  void Unminimise() override;
  void Maximise() override;
  void Unmaximise() override;
  void SetAlwaysOnTop(bool on_top) override;
  bool IsMinimised() const override;
  bool IsMaximised() const override;
  void Quit() override;
  Result<std::string> RunDialog(DialogKind kind, const DialogOptions& options) override;

  // Binding calls still running (the host waits briefly for them at exit).
  int CallsInFlight() const;

  class Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::platform
