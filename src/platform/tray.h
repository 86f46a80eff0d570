// The tray icon with its menu (show, hide, quit).
//
// GTK is single-threaded, so the tray lives in the window's main loop rather
// than on a loop of its own: it is created before App, starts showing once the
// loop runs and is removed after the window shell has returned. Its items act on
// the window only through windowContext, so clicks before start-up do nothing.
// Without a session bus or a tray host the icon simply does not appear.
#pragma once

#include <filesystem>
#include <memory>

namespace qel::platform {

class Tray {
 public:
  // Needs gtk_init. The icon may be set later, once its file exists.
  static std::unique_ptr<Tray> Start();
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void SetIcon(const std::filesystem::path& png);

  // The menu actions, also used by single-instance activation.
  static void ShowWindow();
  static void HideWindow();
  static void QuitApplication();

 private:
  Tray() = default;
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace qel::platform
