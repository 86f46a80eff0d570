// The desktop program's backups: the automatic backup at start with its
// pruning, and the page's data export and import.
//
// Each call runs on the caller's thread (start-up or a binding call). The
// stores are not locked while their files are read or replaced; after an
// import every store reloads its file through the given reloaders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window_shell.h"
#include "utils/error.h"
#include "utils/timefmt.h"

namespace qel::app {

// Writes "backups/qel_auto_backup_<time>.zip" in the application directory.
// Only logs its failures; never stops start-up.
void CreateAutoBackup(utils::SystemTime now);

// Deletes automatic backups older than seven days and all but the 30 newest.
// Only logs its failures.
void CleanupOldBackups(utils::SystemTime now);

// Asks where to save and writes a backup there; "" when the user cancels.
// Errors carry the page's Chinese texts.
Result<std::string> ExportData(platform::WindowShell& shell, utils::SystemTime now);

// One store's reload after its file was replaced, named for the log.
struct StoreReloader {
  std::string name;
  std::function<Result<void>()> reload;
};

// Restores an archive (`path`, or one the user picks when it is empty; "" when
// the user cancels) and reloads every store. Returns the page's summary.
Result<std::string> ImportData(platform::WindowShell& shell, const std::string& path,
                               const std::vector<StoreReloader>& reloaders);

}  // namespace qel::app
