/*
 * Opens outgoing TCP connections for SSH transports and provides small socket helpers. ConnectTcp
 * resolves the host, trying it as a literal first and then by name. It then tries each address in
 * turn through ConnectOne, where every nonblocking connect shares one deadline and the socket that
 * succeeds gets the TCP options. Errors become lower-case texts in the shape the dial classifier
 * matches.
 */
#include "sshclient/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qel::sshclient {
namespace {

using Clock = std::chrono::steady_clock;

// Keep-alive probes so a vanished peer (cut cable, dead VM) is noticed by the kernel
// even while no SSH traffic flows: first probe after 15 s idle, then every 15 s.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 15;
// With 15 s idle, a 15 s interval and 4 probes, a silent peer is given up after about 15 + 4 × 15
// = 75 s.
constexpr int kKeepAliveProbes = 4;

// strerror() capitalises; the classifier compares lower-case words.
std::string LowerErrno(int err) {
  // For example, "Connection refused" becomes "connection refused", the form ClassifySSHError
  // looks for.
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Return values are ignored, so each option is best effort and a failure leaves the default
// behaviour in place.
void SetTcpOptions(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, probes = kKeepAliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// One nonblocking connect bounded by `deadline`; 0 or an errno (ETIMEDOUT on time-out).
int ConnectOne(const addrinfo* ai, Clock::time_point deadline, utils::UniqueFd& out) {
  utils::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    // EINPROGRESS is the normal answer of a nonblocking connect; any other errno fails this
    // address at once.
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      // Remaining time is recomputed on each pass, so an EINTR retry never extends the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd p{fd.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    // Writability only says the attempt finished; SO_ERROR tells whether it succeeded, e.g.
    // ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  SetTcpOptions(fd.get());
  out = std::move(fd);
  return 0;
}

}  // namespace

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<utils::UniqueFd> ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const std::string address = JoinHostPort(host, port);
  // The deadline is fixed before the lookup, so the connects get only the time the lookup left.
  const auto deadline = Clock::now() + timeout;
  if (port < 0 || port > 65535) return Fail(fmt::format("dial tcp {}: invalid port {}", address, port));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // An address literal needs no lookup, nor the interface scan AI_ADDRCONFIG costs.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // EAI_NONAME here means the host is not a literal. The second call does a real name lookup, with
  // AI_ADDRCONFIG limiting it to address families this machine has configured.
  if (rc == EAI_NONAME) {
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  }
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? LowerErrno(errno) : ::gai_strerror(rc);
    return Fail(fmt::format("dial tcp: lookup {}: {}", host, why));
  }
  // Stays ECONNREFUSED only if no address is tried; otherwise it holds the errno of the last
  // attempt.
  int last = ECONNREFUSED;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    utils::UniqueFd fd;
    last = ConnectOne(ai, deadline, fd);
    if (last == 0) {
      ::freeaddrinfo(list);
      return fd;
    }
    // The deadline is shared, so once one address times out no time remains for the rest.
    if (last == ETIMEDOUT) break;
  }
  ::freeaddrinfo(list);
  if (last == ETIMEDOUT) {
    return Fail(Error::Of(kErrTimeout, fmt::format("dial tcp {}: i/o timeout", address)));
  }
  return Fail(fmt::format("dial tcp {}: connect: {}", address, LowerErrno(last)));
}

void QuickAck(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

Result<std::pair<utils::UniqueFd, utils::UniqueFd>> StreamSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(Error::FromErrno("socketpair", errno));
  }
  return std::pair{utils::UniqueFd(fds[0]), utils::UniqueFd(fds[1])};
}

Result<void> SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(Error::FromErrno("fcntl", errno));
  return {};
}

}  // namespace qel::sshclient
