// TCP dialing with a connect limit, and the socket options every SSH transport gets.
//
// Failure texts follow the wording the dial-failure classifier looks for
// ("dial tcp 10.0.0.1:22: connect: connection refused", "...: i/o timeout"),
// so callers can tell refusals, unreachable networks and time-outs apart.
#pragma once

#include <chrono>
#include <string>

#include "utils/unique_fd.h"
#include "utils/error.h"

namespace qel::sshclient {

// "host:port", with IPv6 literals bracketed.
std::string JoinHostPort(const std::string& host, int port);

// Resolves `host` and connects to the first address that answers within what is
// left of `timeout`. The socket comes back nonblocking, with TCP_NODELAY and
// keep-alive probes set. Fails with kErrTimeout when the limit ran out.
Result<utils::UniqueFd> ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

// Asks the kernel to acknowledge received segments at once (it falls back to
// delayed ACKs after a while, so this is repeated after every wake-up). No-op on
// anything that is not a TCP socket.
void QuickAck(int fd);

// A connected pair of stream sockets, both close-on-exec.
Result<std::pair<utils::UniqueFd, utils::UniqueFd>> StreamSocketPair();

// Sets O_NONBLOCK.
Result<void> SetNonBlocking(int fd);

}  // namespace qel::sshclient
