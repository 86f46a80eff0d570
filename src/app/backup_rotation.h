// Names of backup archives and the pruning of old automatic backups.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/timefmt.h"

namespace qel::app {

inline constexpr std::string_view kAutoBackupPrefix = "qel_auto_backup_";
inline constexpr std::string_view kBackupSuffix = ".zip";
// Automatic backups older than this many calendar days are removed...
inline constexpr int kBackupMaxAgeDays = 7;
// ...and of the younger ones only this many of the newest are kept.
inline constexpr size_t kBackupsKept = 30;

// "qel_auto_backup_20250131_140509.zip" in local time.
std::string AutoBackupFileName(utils::SystemTime now);
// "qel_backup_20250131_140509.zip", proposed for an export.
std::string ExportFileName(utils::SystemTime now);

struct BackupInfo {
  std::filesystem::path path;
  utils::SystemTime mod_time;
};

// Which of `backups` to delete at `now`: every one older than seven calendar
// days (local time), then all after the 30 newest.
std::vector<std::filesystem::path> BackupsToPrune(std::vector<BackupInfo> backups, utils::SystemTime now);

// Deletes the automatic backups in `dir` that BackupsToPrune picks. Only
// regular files named like automatic backups are considered; exports and other
// files are never touched. Failures to delete are ignored; a listing failure
// is returned. A missing folder is no error.
Result<void> PruneAutoBackups(const std::filesystem::path& dir, utils::SystemTime now);

}  // namespace qel::app
