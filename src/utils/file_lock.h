// Advisory whole-file locks (flock) shared between processes.
#pragma once

#include <filesystem>
#include <optional>

#include "utils/error.h"

namespace qel::utils {

// Holds an flock on a lock file until destroyed. Move-only.
class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Blocks until the lock is held. The lock file is created (0600) when missing.
  static Result<FileLock> Acquire(const std::filesystem::path& path, Mode mode);

  // Returns nullopt at once when another holder has it.
  static Result<std::optional<FileLock>> TryAcquire(const std::filesystem::path& path, Mode mode);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qel::utils
