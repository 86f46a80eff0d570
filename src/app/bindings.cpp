#include "app/bindings.h"

#include "app/app_io_bindings.h"
#include "app/app_terminal.h"

namespace qel::app {

void RegisterAppBindings(bridge::Dispatcher& d, App& app) {
  RegisterFrameBindings(d, app);
  RegisterSettingsBindings(d, app);
  RegisterNotificationBindings(d, app);
  RegisterUserBindings(d, app);
  RegisterKeyBindings(d, app);
  RegisterConnectionBindings(d, app);
  RegisterConnectionTestBindings(d, app);
  // The assistant's todo lists join with the assistant; until then there is nothing to clear.
  RegisterTerminalBindings(d, {.connections = [&app]() -> const sshmanager::SSHManager& { return app.connections(); },
                               .emit = [&app](const std::string& name, const utils::Json& payload) {
                                 app.Emit(name, payload);
                               },
                               .clear_todos = {}});

  // After a data import every store with a reload reads its restored file; the
  // task store notices the replaced file itself before its next change.
  AppIoContext io{.shell = [&app] { return app.shell(); },
                  .connections = [&app]() -> sshmanager::SSHManager& { return app.connections(); },
                  .reloaders = [&app] {
                    return std::vector<StoreReloader>{
                        {"keys", [&app] { return app.keys().Reload(); }},
                        {"users", [&app] { return app.users().Reload(); }},
                        {"ssh connections", [&app] { return app.connections().Reload(); }},
                        {"scripts", [&app] { return app.scripts().Reload(); }},
                    };
                  }};
  RegisterBackupBindings(d, io);
  RegisterImportBindings(d, io);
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
