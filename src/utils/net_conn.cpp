/*
 * Implements FdConn over a socket it owns. Read and Write wait in WaitReady until poll reports the
 * socket ready or the stored deadline passes, then try a non-blocking recv or send and go back to
 * waiting when it would block. The deadline setters only store the value, which takes effect at
 * the next wait.
 */
#include "utils/net_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include <fmt/format.h>

namespace qel::utils {
namespace {

std::string FormatAddress(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = {};
  switch (addr.ss_family) {
    case AF_INET: {
      const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
      ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
      return fmt::format("{}:{}", host, ntohs(in.sin_port));
    }
    case AF_INET6: {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
      ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
      return fmt::format("[{}]:{}", host, ntohs(in6.sin6_port));
    }
    case AF_UNIX:
      return reinterpret_cast<const sockaddr_un&>(addr).sun_path;
    default:
      return "";
  }
}

template <typename GetName>
std::string SocketAddress(int fd, GetName get_name) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // A failed lookup, e.g. getpeername on an unconnected socket, yields an empty string rather than
  // an error.
  if (get_name(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return FormatAddress(addr);
}

}  // namespace

Result<void> FdConn::WaitReady(short events, const std::optional<TimePoint>& deadline) {
  pollfd p{fd_.get(), events, 0};
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left polls for 1 ms rather than 0. When poll times out, the loop
      // comes back here and fails.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail(Error::Of(kErrTimeout, "i/o timeout"));
      timeout_ms = static_cast<int>(left.count());
    }
    int n = ::poll(&p, 1, timeout_ms);
    // POLLERR and POLLHUP also count, so the recv or send that follows reports the socket's own
    // error.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(Error::FromErrno("poll", errno));
  }
}

Result<size_t> FdConn::Read(std::span<char> buf) {
  if (!fd_.valid()) return Fail("use of closed network connection");
  for (;;) {
    QEL_TRY(WaitReady(POLLIN, read_deadline_));
    // MSG_DONTWAIT keeps a readiness that vanished before the call from blocking past the
    // deadline; EAGAIN simply waits again.
    ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail(Error::FromErrno("read", errno));
  }
}

Result<size_t> FdConn::Write(std::string_view data) {
  if (!fd_.valid()) return Fail("use of closed network connection");
  size_t sent = 0;
  while (sent < data.size()) {
    QEL_TRY(WaitReady(POLLOUT, write_deadline_));
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd_.get(), data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Fail(Error::FromErrno("write", errno));
    }
  }
  return sent;
}

Result<void> FdConn::Close() {
  if (!fd_.valid()) return Fail("use of closed network connection");
  fd_.Reset();
  return {};
}

std::string FdConn::LocalAddr() const { return SocketAddress(fd_.get(), ::getsockname); }
std::string FdConn::RemoteAddr() const { return SocketAddress(fd_.get(), ::getpeername); }

Result<void> FdConn::SetReadDeadline(TimePoint deadline) {
  read_deadline_ = deadline;
  return {};
}

Result<void> FdConn::SetWriteDeadline(TimePoint deadline) {
  write_deadline_ = deadline;
  return {};
}

}  // namespace qel::utils
