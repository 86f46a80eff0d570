/*
 * Takes flock locks on a lock file opened read-write and created 0600 when missing; Acquire waits
 * for the lock, and TryAcquire gives an empty optional when the lock is busy. The open descriptor
 * is the lock itself: it moves between FileLock objects, and closing it on destruction or
 * move-assignment drops the lock.
 */
#include "utils/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qel::utils {
namespace {

Result<int> OpenLockFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error::FromErrno("open lock " + path.string(), errno));
  return fd;
}

int Operation(FileLock::Mode mode) { return mode == FileLock::Mode::kShared ? LOCK_SH : LOCK_EX; }

}  // namespace

Result<FileLock> FileLock::Acquire(const std::filesystem::path& path, Mode mode) {
  int fd = QEL_TRY(OpenLockFile(path));
  // A signal can interrupt a waiting flock; EINTR retries instead of failing.
  while (::flock(fd, Operation(mode)) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(Error::FromErrno("lock " + path.string(), err));
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::filesystem::path& path, Mode mode) {
  int fd = QEL_TRY(OpenLockFile(path));
  while (::flock(fd, Operation(mode) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    // A busy lock is not an error: the caller gets success with no lock.
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return Fail(Error::FromErrno("lock " + path.string(), err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

}  // namespace qel::utils
