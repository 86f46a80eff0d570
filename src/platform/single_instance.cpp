/*
 * Makes the first process of a user the primary instance and turns later ones into messengers.
 * Acquire takes an exclusive file lock in the folder from RuntimeDir. The winner binds a Unix
 * socket and starts a listener thread. A loser sends "activate" through SendInstanceMessage and
 * retries until the primary answers or the patience runs out. The listener polls the socket
 * together with an eventfd that the destructor writes to, so the blocked poll wakes and the thread
 * can be joined.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::platform {

namespace {

constexpr std::string_view kActivate = "activate";
constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
// A second instance may start while the first is still between taking the lock
// and listening; it keeps trying for this long before giving up quietly.
constexpr auto kConnectPatience = std::chrono::seconds(2);
constexpr auto kConnectRetryGap = std::chrono::milliseconds(50);
constexpr int kIoTimeoutMs = 1000;

// Converts the millisecond timeout to a timeval: 1000 ms gives 1 s and 0 µs. Without these
// timeouts a silent peer could block read or write indefinitely.
void SetTimeouts(int fd) {
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes or more is
  // refused; the memcpy copies that NUL as well.
  if (path.native().size() >= sizeof addr.sun_path) {
    return Fail("instance socket path too long: " + path.string());
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

Result<int> Connect(const std::filesystem::path& path) {
  auto addr = QEL_TRY(SocketAddress(path));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::FromErrno("socket", errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    return Fail(Error::FromErrno("connect " + path.string(), err));
  }
  SetTimeouts(fd);
  return fd;
}

// Stops at max bytes, at end of stream, on an error or timeout, or once a newline is among the
// bytes received. With max 32 and "activate\n" arriving in one read, got is 9 and the loop ends.
std::string ReadSome(int fd, size_t max) {
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    ssize_t n = read(fd, out.data() + got, max - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (out.find('\n') < got) break;
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<std::filesystem::path> SingleInstance::RuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::filesystem::path(runtime) / "qel";
  } else {
    dir = std::filesystem::path("/tmp") / ("qel-" + std::to_string(getuid()));
  }
  QEL_TRY(utils::MakeDirs(dir, 0700));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in place of the folder fails the
  // directory test.
  if (lstat(dir.c_str(), &st) != 0) return Fail(Error::FromErrno("stat " + dir.string(), errno));
  // A shared /tmp lets another user create the folder first; never trust it then.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return Fail("refusing the instance folder " + dir.string() + ": not a private folder of this user");
  }
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::Acquire(const std::filesystem::path& dir,
                                                                std::function<void()> on_activate) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->socket_path_ = dir / kSocketName;
  auto lock = QEL_TRY(utils::FileLock::TryAcquire(dir / kLockName, utils::FileLock::Mode::kExclusive));
  if (!lock) {
    self->role_ = Role::kSecondary;
    // With a 50 ms gap and 2 s patience this makes about 40 attempts. The secondary is returned in
    // every case; activated_ is true only for the exact reply "ok\n".
    auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    while (true) {
      auto reply = SendInstanceMessage(dir, kActivate);
      if (reply) {
        self->activated_ = *reply == "ok\n";
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        QEL_LOG("another instance runs but did not answer: {}", reply.error().message());
        break;
      }
      std::this_thread::sleep_for(kConnectRetryGap);
    }
    return self;
  }

  self->role_ = Role::kPrimary;
  self->lock_ = std::move(*lock);
  self->on_activate_ = std::move(on_activate);
  // Holding the lock, any socket file left here is from an instance that died.
  unlink(self->socket_path_.c_str());
  auto addr = QEL_TRY(SocketAddress(self->socket_path_));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::FromErrno("socket", errno));
  self->listen_fd_ = fd;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(Error::FromErrno("bind " + self->socket_path_.string(), errno));
  }
  // Limits the socket to its owner, on top of the private folder and the peer id check in Serve.
  chmod(self->socket_path_.c_str(), 0600);
  if (listen(fd, 8) != 0) return Fail(Error::FromErrno("listen", errno));
  // The eventfd exists only to wake the listener's poll, which waits without a timeout.
  self->wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (self->wake_fd_ < 0) return Fail(Error::FromErrno("eventfd", errno));
  // The thread holds a raw pointer. The destructor joins it before any member is destroyed, so the
  // pointer stays valid for as long as the thread runs.
  SingleInstance* raw = self.get();
  self->listener_ = std::jthread([raw](std::stop_token stop) { raw->Listen(stop); });
  return self;
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    // A stop request alone does not interrupt poll. Writing to the eventfd makes poll return, and
    // only then can join finish.
    listener_.request_stop();
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (role_ == Role::kPrimary && listen_fd_ >= 0) unlink(socket_path_.c_str());
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SingleInstance::Listen(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      QEL_LOG("single instance: poll failed: {}", std::strerror(errno));
      return;
    }
    // The wake fd is checked first, so a client still pending at shutdown is not served.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // on_activate runs on this thread, and clients are handled one after another.
    Serve(client);
    close(client);
  }
}

void SingleInstance::Serve(int client) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed credential query is treated like a foreign user, and the peer gets no reply.
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    QEL_LOG("single instance: refused a peer of another user");
    return;
  }
  SetTimeouts(client);
  std::string message = ReadSome(client, 32);
  // One trailing newline is dropped, so both "activate" and "activate\n" are accepted. Anything
  // else, including extra bytes, gets "refused\n".
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (message != kActivate) {
    (void)!write(client, "refused\n", 8);
    return;
  }
  if (on_activate_) on_activate_();
  (void)!write(client, "ok\n", 3);
}

Result<std::string> SendInstanceMessage(const std::filesystem::path& dir, std::string_view message) {
  int fd = QEL_TRY(Connect(dir / kSocketName));
  // The newline lets the primary's ReadSome stop without waiting for end of stream. The reply
  // comes back unparsed, newline included, and is empty when nothing arrived before the timeout.
  std::string line = std::string(message) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    int err = errno;
    close(fd);
    return Fail(Error::FromErrno("write", err));
  }
  std::string reply = ReadSome(fd, 32);
  close(fd);
  return reply;
}

}  // namespace qel::platform
