/*
 * Implements StoreFile by comparing Identity snapshots (device, inode, size and mtime, or absence)
 * with seen_, the version this object last read or wrote. Update reloads only on a mismatch,
 * writes atomically and then stats again. Apply wraps Update to tell a refusal from a write
 * failure.
 */
#include "utils/store_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/file_lock.h"
#include "utils/files.h"

namespace qel::utils {

Error StoreChangeError::Reported(std::string_view write_prefix, Logger* log, std::string_view log_text,
                                 std::source_location where) const {
  if (kind == Kind::kRefused) return error;
  if (log != nullptr) {
    log->Write(where.file_name(), static_cast<int>(where.line()), fmt::format("{}: {}", log_text, error.message()));
  }
  return write_prefix.empty() ? error : Error::Wrap(write_prefix, error);
}

StoreFile::StoreFile(std::filesystem::path path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

std::filesystem::path StoreFile::LockPath() const {
  auto p = path_;
  p += ".lock";
  return p;
}

Result<StoreFile::Identity> StoreFile::Stat() const {
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) {
    // Absence is a state too: two stats of a missing file compare equal, so the file counts as
    // unchanged.
    if (errno == ENOENT) return Identity{};
    return Fail(Error::FromErrno("stat " + path_.string(), errno));
  }
  return Identity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Result<std::optional<std::string>> StoreFile::Load() {
  auto lock = QEL_TRY(FileLock::Acquire(LockPath(), FileLock::Mode::kShared));
  // The stat and the read happen under the same lock, so no writer can change the file between
  // them.
  auto identity = QEL_TRY(Stat());
  auto content = QEL_TRY(ReadFileIfExists(path_));
  seen_ = identity;
  return content;
}

Result<bool> StoreFile::ChangedOnDisk() const {
  auto now = QEL_TRY(Stat());
  return !seen_ || !(now == *seen_);
}

Result<void> StoreFile::Update(const Reload& reload, const Change& change) {
  auto lock = QEL_TRY(FileLock::Acquire(LockPath(), FileLock::Mode::kExclusive));
  auto now = QEL_TRY(Stat());
  if (!seen_ || !(now == *seen_)) {
    auto content = QEL_TRY(ReadFileIfExists(path_));
    QEL_TRY(reload(content));
    seen_ = now;
  }
  auto text = QEL_TRY(change());
  QEL_TRY(WriteFileAtomic(path_, text, mode_));
  // Stats again after writing; otherwise the next Update would take this write for another
  // process's and reload.
  seen_ = QEL_TRY(Stat());
  return {};
}

StoreChangeResult StoreFile::Apply(const Reload& reload, const std::function<Result<void>()>& apply,
                                   const Change& serialize) {
  std::optional<Error> refusal;
  auto written = Update(reload, [&]() -> Result<std::string> {
    if (auto applied = apply(); !applied) {
      refusal = applied.error();
      return std::unexpected(applied.error());
    }
    return serialize();
  });
  // The refusal also reaches Update as the change's error, so it is checked first to keep it from
  // being reported as kWrite.
  if (refusal) return std::unexpected(StoreChangeError{StoreChangeError::Kind::kRefused, *refusal});
  if (!written) return std::unexpected(StoreChangeError{StoreChangeError::Kind::kWrite, written.error()});
  return {};
}

}  // namespace qel::utils
