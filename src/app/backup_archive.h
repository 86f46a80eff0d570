// The backup archive: a zip of the "config" and "scripts" folders of the
// application directory plus "backup_metadata.json".
//
// Entries are named "config/<relative path>" and "scripts/<relative path>" with
// "/" between parts, folders with a closing "/", each tree walked depth first
// with the names of one folder in byte order, the metadata last. The archive is
// the desktop program's automatic backup and export, and the command line's.
//
// Not thread-safe with respect to the folders it reads or writes: callers run
// one backup or restore at a time and the stores reload afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"
#include "utils/timefmt.h"

namespace qel::app {

inline constexpr std::string_view kBackupMetadataName = "backup_metadata.json";

struct BackupMetadata {
  std::string app_version{};
  std::optional<std::string> backup_type{};  // "auto" for automatic backups, absent for exports
  utils::SystemTime exported_at{};
};

// The metadata document: two-space indented, keys in alphabetical order.
std::string EncodeBackupMetadata(const BackupMetadata& metadata);

// Which step of writing an archive failed, so the desktop program and the
// command line can each word the failure their own way.
enum class BackupStep { kCreateFile, kAddConfig, kAddScripts, kAddMetadata, kClose };

struct BackupFailure {
  BackupStep step;
  Error cause;
};

// Writes the archive of `app_dir` to `archive_path` (mode 0600, replacing a file
// there only once the new archive is complete). Lock files of the stores,
// half-written temporary files and anything that is neither a regular file nor
// a folder (links, FIFOs, sockets) are left out. Both folders must exist.
std::expected<void, BackupFailure> WriteBackupArchive(const std::filesystem::path& archive_path,
                                                      const std::filesystem::path& app_dir,
                                                      const BackupMetadata& metadata);

// Bounds on what a restore accepts, so a hostile or broken archive cannot fill
// the disk or memory.
struct RestoreLimits {
  size_t max_entries = 20'000;
  uint64_t max_entry_bytes = uint64_t{256} << 20;  // 256 MiB
  uint64_t max_total_bytes = uint64_t{1} << 30;    // 1 GiB
};

struct RestoreSummary {
  int new_files = 0;
  int replaced_files = 0;
  int skipped_entries = 0;  // logged: outside config/ and scripts/, leaving their folder, lock files
};

// The relative path ("config/keys.json") an entry may be restored to, with "\"
// read as "/" too; nullopt for a name that is absolute, has "." or ".." or empty
// parts, or lies outside "config" and "scripts". Folder names keep no closing "/".
std::optional<std::string> RestorablePath(std::string_view entry_name);

// Restores an archive into `app_dir`. Every entry is first extracted into a
// staging folder inside `app_dir`; only when all of them extracted within the
// limits are the files moved into place (each by an atomic rename), so a bad
// archive changes nothing. Entries that RestorablePath refuses are skipped and
// logged. Files the archive does not hold are left alone. The errors carry the
// Chinese texts the page shows.
Result<RestoreSummary> RestoreBackupArchive(const std::filesystem::path& archive_path,
                                            const std::filesystem::path& app_dir,
                                            const RestoreLimits& limits = {});

}  // namespace qel::app
