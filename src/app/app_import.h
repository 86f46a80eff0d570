// The page's connection imports (CSV, ssh_config) into the connection store,
// and the bindings that save files through the shell's save dialog.
#pragma once

#include <map>
#include <string>

#include "platform/window_shell.h"
#include "sshmanager/ssh_manager.h"
#include "utils/error.h"

namespace qel::app {

// The summary of ImportConnectionsFromCsv over the store's connections.
Result<std::string> ImportSSHConnectionsFromCSV(sshmanager::SSHManager& store, const std::string& text);
// The summary of ImportSSHConfig over the store's connections; never fails.
std::string ImportSSHConfigFile(sshmanager::SSHManager& store, const std::string& text);

// {"path": ~/.ssh/config, "content": its text}.
Result<std::map<std::string, std::string>> ReadLocalSSHConfig();

// Saves the CSV template where the user chooses; "" when cancelled.
Result<std::string> DownloadCSVTemplate(platform::WindowShell& shell);
// Writes the byte order mark and `text` to the absolute `path` (mode 0644).
Result<void> SaveCSVTemplateToFile(const std::string& path, const std::string& text);
// Saves `text` as it stands where the user chooses; "" when cancelled.
Result<std::string> ExportFile(platform::WindowShell& shell, const std::string& default_name,
                               const std::string& text, const std::string& filter_name,
                               const std::string& filter_pattern);

}  // namespace qel::app
