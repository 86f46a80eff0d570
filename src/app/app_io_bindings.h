// Page bindings of backups, data export and import, connection imports and the
// update checker, registered from RegisterAppBindings.
#pragma once

#include <functional>
#include <vector>

#include "app/app_backup.h"
#include "app/app_update.h"
#include "bridge/dispatcher.h"
#include "platform/window_shell.h"
#include "sshmanager/ssh_manager.h"

namespace qel::app {

// What these bindings need of App. Every function is called on the binding's
// thread after start-up; each must stay valid while the dispatcher is in use.
struct AppIoContext {
  // The window shell (dialogs, quit); null before start-up.
  std::function<platform::WindowShell*()> shell;
  // The connection store the imports create connections in.
  std::function<sshmanager::SSHManager&()> connections;
  // Every store of the program, reloaded after a data import replaced files.
  std::function<std::vector<StoreReloader>()> reloaders;
};

void RegisterBackupBindings(bridge::Dispatcher& dispatcher, const AppIoContext& context);
void RegisterImportBindings(bridge::Dispatcher& dispatcher, const AppIoContext& context);
void RegisterUpdateBindings(bridge::Dispatcher& dispatcher, const AppIoContext& context, AppUpdater& updater);

}  // namespace qel::app
