/*
 * Reads whole files into strings and replaces files by writing a uniquely named temporary file
 * beside the target and renaming it over. ReadFileIfExists treats a missing file as absence, and
 * ReadFile treats it as an ENOENT error. The atomic write calls a test hook, held in a
 * process-wide static, between its two halves so that a test can stop mid-write.
 */
#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/random.h"

namespace qel::utils {
namespace {

// Function-local static, so the hook exists before first use; an empty function means no fault is
// injected.
std::function<void()>& FaultHook() {
  static std::function<void()> hook;
  return hook;
}

// write may take fewer bytes than it is given; the loop drops what was written and retries the
// rest, and retries after EINTR too.
Result<void> WriteAllFd(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("write " + what, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Random part of the temporary name, two lowercase hex digits per random byte, so concurrent
// writers of the same file pick different names.
std::string HexSuffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : RandomBytes(6)) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is a success with an empty optional; any other open error fails.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(Error::FromErrno("open " + path.string(), errno));
  }
  std::string out;
  // Room for the whole file up front: growing by doubling would copy a store of
  // megabytes several times over and touch twice the memory.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(Error::FromErrno("read " + path.string(), err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  auto content = QEL_TRY(ReadFileIfExists(path));
  // Carries ENOENT, so sys_errno() lets callers tell a missing file from other failures.
  if (!content) return Fail(Error::FromErrno("open " + path.string(), ENOENT));
  return std::move(*content);
}

Result<void> WriteFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // Example: 0666 becomes 0664.
  mode &= ~static_cast<mode_t>(S_IWOTH);  // never world-writable
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const std::string tmp = (dir / ("." + path.filename().string() + ".tmp-" + HexSuffix())).string();
  // O_EXCL fails rather than reuse a temporary name that already exists.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::FromErrno("create " + tmp, errno));
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  const size_t half = content.size() / 2;
  if (auto r = WriteAllFd(fd, content.substr(0, half), tmp); !r) return fail(r.error());
  if (FaultHook()) FaultHook()();
  if (auto r = WriteAllFd(fd, content.substr(half), tmp); !r) return fail(r.error());
  // The umask may have narrowed the mode at creation; set exactly what was asked.
  if (::fchmod(fd, mode) != 0) return fail(Error::FromErrno("chmod " + tmp, errno));
  if (::fsync(fd) != 0) return fail(Error::FromErrno("fsync " + tmp, errno));
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Fail(Error::FromErrno("close " + tmp, errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(Error::FromErrno("rename " + tmp, err));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is best effort: once the rename is done the new content is in place, so an
  // error here does not fail the call.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void SetAtomicWriteFaultForTesting(std::function<void()> hook) { FaultHook() = std::move(hook); }

}  // namespace qel::utils
