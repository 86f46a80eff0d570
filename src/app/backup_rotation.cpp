#include "app/backup_rotation.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace qel::app {
namespace fs = std::filesystem;
namespace {

std::tm LocalTm(utils::SystemTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

std::string StampedName(std::string_view prefix, utils::SystemTime now) {
  const std::tm tm = LocalTm(now);
  return fmt::format("{}{:04}{:02}{:02}_{:02}{:02}{:02}{}", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, kBackupSuffix);
}

// The same wall-clock time `days` calendar days earlier (a day across a DST
// change is not 24 hours).
utils::SystemTime DaysBefore(utils::SystemTime now, int days) {
  std::tm tm = LocalTm(now);
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         (now - std::chrono::floor<std::chrono::seconds>(now));
}

}  // namespace

std::string AutoBackupFileName(utils::SystemTime now) { return StampedName(kAutoBackupPrefix, now); }

std::string ExportFileName(utils::SystemTime now) { return StampedName("qel_backup_", now); }

std::vector<fs::path> BackupsToPrune(std::vector<BackupInfo> backups, utils::SystemTime now) {
  const utils::SystemTime cutoff = DaysBefore(now, kBackupMaxAgeDays);
  std::vector<fs::path> doomed;
  std::erase_if(backups, [&](const BackupInfo& b) {
    if (b.mod_time >= cutoff) return false;
    doomed.push_back(b.path);
    return true;
  });
  std::stable_sort(backups.begin(), backups.end(),
                   [](const BackupInfo& a, const BackupInfo& b) { return a.mod_time > b.mod_time; });
  for (size_t i = kBackupsKept; i < backups.size(); ++i) doomed.push_back(backups[i].path);
  return doomed;
}

Result<void> PruneAutoBackups(const fs::path& dir, utils::SystemTime now) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
  std::vector<BackupInfo> backups;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kAutoBackupPrefix) || !name.ends_with(kBackupSuffix)) continue;
    struct stat st{};
    // lstat: a link named like a backup is not ours to judge or delete through.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto mod_time = utils::SystemTime(std::chrono::duration_cast<utils::SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    backups.push_back({it->path(), mod_time});
  }
  if (ec) return Fail(Error::Msg(dir.string() + ": " + ec.message()));
  for (const auto& path : BackupsToPrune(std::move(backups), now)) fs::remove(path, ec);
  return {};
}

}  // namespace qel::app
