/*
 * Registers the page bindings that need App's window shell, connection store, store reloaders or
 * updater, reaching App only through the functions in AppIoContext. Each lambda keeps its own copy
 * of the context and calls those functions only when the binding runs, so it sees the shell that
 * start-up set. Bindings that open dialogs get the shell through RequireShell first and fail with
 * "window is not ready" when there is none. The others call straight through.
 */
#include "app/app_io_bindings.h"

#include <chrono>

#include "app/app_import.h"

namespace qel::app {
namespace {

// Bindings run only after start-up, when the shell exists; a missing one is a
// wiring fault reported as an error rather than a crash.
Result<platform::WindowShell*> RequireShell(const AppIoContext& context) {
  // An AppIoContext whose shell function is empty is treated the same as one that returns a null
  // shell.
  platform::WindowShell* shell = context.shell ? context.shell() : nullptr;
  if (shell == nullptr) return Fail("window is not ready");
  return shell;
}

}  // namespace

void RegisterBackupBindings(bridge::Dispatcher& d, const AppIoContext& context) {
  d.Bind("ExportData", [context]() -> Result<std::string> {
    auto* shell = QEL_TRY(RequireShell(context));
    // The time is read per call and used for both the default file name and the archive's
    // metadata.
    return ExportData(*shell, std::chrono::system_clock::now());
  });
  d.Bind("ImportData", [context](const std::string& path) -> Result<std::string> {
    auto* shell = QEL_TRY(RequireShell(context));
    // reloaders() is called on each import, so the list is built at the time of the call.
    return ImportData(*shell, path, context.reloaders());
  });
}

void RegisterImportBindings(bridge::Dispatcher& d, const AppIoContext& context) {
  d.Bind("ImportSSHConnectionsFromCSV",
         [context](const std::string& text) { return ImportSSHConnectionsFromCSV(context.connections(), text); });
  d.Bind("ImportSSHConfigFile",
         [context](const std::string& text) { return ImportSSHConfigFile(context.connections(), text); });
  // Reading the local ssh_config needs nothing from App, so this lambda captures nothing.
  d.Bind("ReadLocalSSHConfig", [] { return ReadLocalSSHConfig(); });
  d.Bind("DownloadCSVTemplate", [context]() -> Result<std::string> {
    auto* shell = QEL_TRY(RequireShell(context));
    return DownloadCSVTemplate(*shell);
  });
  // The path comes from the page, so no shell or dialog is needed.
  d.Bind("SaveCSVTemplateToFile",
         [](const std::string& path, const std::string& text) { return SaveCSVTemplateToFile(path, text); });
  d.Bind("ExportFile", [context](const std::string& default_name, const std::string& text,
                                 const std::string& filter_name, const std::string& filter_pattern) -> Result<std::string> {
    auto* shell = QEL_TRY(RequireShell(context));
    return ExportFile(*shell, default_name, text, filter_name, filter_pattern);
  });
}

void RegisterUpdateBindings(bridge::Dispatcher& d, const AppIoContext& context, AppUpdater& updater) {
  // The updater is captured by reference, so it must outlive the dispatcher.
  d.Bind("GetAppVersion", [&updater] { return updater.GetAppVersion(); });
  d.Bind("GetUpdateSettings", [&updater] { return updater.GetUpdateSettings(); });
  d.Bind("SetUpdateAutoCheck", [&updater](bool on) { return updater.SetUpdateAutoCheck(on); });
  d.Bind("SkipUpdateVersion", [&updater](const std::string& version) { return updater.SkipUpdateVersion(version); });
  d.Bind("CheckForUpdate", [&updater] { return updater.CheckForUpdate(); });
  d.Bind("DownloadAndInstallUpdate",
         [context, &updater] { return updater.DownloadAndInstallUpdate(context.shell ? context.shell() : nullptr); });
}

}  // namespace qel::app
