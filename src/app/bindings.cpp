#include "app/bindings.h"

#include "app/app_io_bindings.h"

namespace qel::app {

void RegisterAppBindings(bridge::Dispatcher& d, App& app) {
  RegisterFrameBindings(d, app);
  RegisterSettingsBindings(d, app);
  RegisterNotificationBindings(d, app);

  // App does not hold the record stores yet: the data import then has nothing
  // to reload, and the connection imports are registered once the connection
  // store is part of App (RegisterImportBindings with its SSHManager).
  AppIoContext io{.shell = [&app] { return app.shell(); }, .connections = {}, .reloaders = [] {
                    return std::vector<StoreReloader>{};
                  }};
  RegisterBackupBindings(d, io);
  RegisterUpdateBindings(d, io, app.updater());
}

void RegisterFrameBindings(bridge::Dispatcher& d, App& app) {
  d.Bind("HideWindow", [&app] { app.HideWindow(); });
  d.Bind("Greet", [&app](const std::string& name) { return app.Greet(name); });
  d.Bind("ExitApplication", [&app] { app.ExitApplication(); });
  d.Bind("GetStatistics", [&app] { return app.GetStatistics(); });
  d.Bind("GetConfigDir", [&app] { return app.GetConfigDir(); });
  d.Bind("GetLogDir", [&app] { return app.GetLogDir(); });
  d.Bind("GetLogFilePath", [&app] { return app.GetLogFilePath(); });
  d.Bind("OpenDirectory", [&app](const std::string& path) { return app.OpenDirectory(path); });
  d.Bind("OpenBackupsDirectory", [&app] { return app.OpenBackupsDirectory(); });
}

void RegisterSettingsBindings(bridge::Dispatcher& d, App& app) {
  d.Bind("GetLanguage", [&app] { return app.GetLanguage(); });
  d.Bind("SetLanguage", [&app](const std::string& language) { return app.SetLanguage(language); });
  d.Bind("GetAllowMultipleWindows", [&app] { return app.GetAllowMultipleWindows(); });
  d.Bind("SetAllowMultipleWindows", [&app](bool allow) { return app.SetAllowMultipleWindows(allow); });
  d.Bind("GetNotificationSettings", [&app] { return app.GetNotificationSettings(); });
  d.Bind("SetNotificationSettings",
         [&app](const App::NotificationData& data) { return app.SetNotificationSettings(data); });
  d.Bind("GetLockScreenSettings", [&app] { return app.GetLockScreenSettings(); });
  d.Bind("SetLockScreenEnabled", [&app](bool enabled) { return app.SetLockScreenEnabled(enabled); });
  d.Bind("SetLockScreenTimeout", [&app](int64_t minutes) { return app.SetLockScreenTimeout(minutes); });
  d.Bind("SetLockScreenPassword", [&app](const std::string& old_password, const std::string& new_password) {
    return app.SetLockScreenPassword(old_password, new_password);
  });
  d.Bind("ClearLockScreenPassword",
         [&app](const std::string& password) { return app.ClearLockScreenPassword(password); });
  d.Bind("VerifyLockScreenPassword",
         [&app](const std::string& password) { return app.VerifyLockScreenPassword(password); });
}

void RegisterNotificationBindings(bridge::Dispatcher& d, App& app) {
  d.Bind("GetNotifications", [&app] { return app.GetNotifications(); });
  d.Bind("ClearNotifications", [&app] { app.ClearNotifications(); });
}

}  // namespace qel::app
