/*
 * Builds the tray indicator with a GTK menu of show, hide and quit items. Each item calls a static
 * Tray function that reaches the window only through windowContext, and that function does nothing
 * while windowContext is null. The icon appears once SetIcon gives it an image and sets it active.
 * The destructor sets it passive and releases it.
 */
#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/window_shell.h"

namespace qel::platform {

namespace {

constexpr const char* kIndicatorId = "qel";
constexpr const char* kTooltip = "QEL — SSH Server Manager";

// The action travels as the signal's user data. The unary plus turns the capture-free lambda into
// a plain function pointer that G_CALLBACK accepts.
GtkWidget* AddItem(GtkWidget* menu, const char* label, const char* tooltip, void (*action)()) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  gtk_widget_set_tooltip_text(item, tooltip);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                     reinterpret_cast<void (*)()>(fn)();
                   }),
                   reinterpret_cast<gpointer>(action));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

struct Tray::Native {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

std::unique_ptr<Tray> Tray::Start() {
  std::unique_ptr<Tray> tray(new Tray());
  tray->native_ = std::make_unique<Native>();
  auto& n = *tray->native_;
  n.indicator = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(n.indicator, kTooltip);
  n.menu = gtk_menu_new();
  GtkWidget* show = AddItem(n.menu, "显示窗口", "显示主窗口", &Tray::ShowWindow);
  AddItem(n.menu, "隐藏窗口", "隐藏主窗口", &Tray::HideWindow);
  gtk_menu_shell_append(GTK_MENU_SHELL(n.menu), gtk_separator_menu_item_new());
  AddItem(n.menu, "退出", "退出程序", &Tray::QuitApplication);
  gtk_widget_show_all(n.menu);
  app_indicator_set_menu(n.indicator, GTK_MENU(n.menu));
  // The indicator protocol has no left-click event of its own (a click opens the
  // menu); the secondary activation (middle click) acts like "显示窗口".
  app_indicator_set_secondary_activate_target(n.indicator, show);
  return tray;
}

Tray::~Tray() {
  if (native_ && native_->indicator) {
    // The indicator is made passive before its reference is dropped, so the icon is withdrawn from
    // the tray.
    app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(native_->indicator);
  }
}

// Requires an indicator created by Start, since native_ is used without a check.
void Tray::SetIcon(const std::filesystem::path& png) {
  app_indicator_set_icon_full(native_->indicator, png.c_str(), kTooltip);
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void Tray::ShowWindow() {
  WindowShell* shell = windowContext.load();
  if (shell == nullptr) return;
  // windowHidden is cleared before showing here and set before hiding in HideWindow, so the
  // notification centre's visibility test follows the tray's requests.
  windowHidden.store(false);
  shell->Show();
  shell->Unminimise();
  // Raising above and back brings the window to the front under every window
  // manager, also those that ignore a plain present request.
  shell->SetAlwaysOnTop(true);
  shell->SetAlwaysOnTop(false);
}

void Tray::HideWindow() {
  WindowShell* shell = windowContext.load();
  if (shell == nullptr) return;
  windowHidden.store(true);
  shell->Hide();
}

void Tray::QuitApplication() {
  WindowShell* shell = windowContext.load();
  if (shell == nullptr) return;
  shell->Quit();
}

}  // namespace qel::platform
