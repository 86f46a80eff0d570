/*
 * Builds SSH client connections with libssh and routes all later work on them to the connection's
 * I/O loop. Establish takes an already connected socket (a TCP socket from Dial, or any socket
 * from DialOver), configures a non-blocking session and drives the handshake, host-key check and
 * authentication, then hands the session and socket to a new IoLoop. Run, the Start methods,
 * OpenDirectTcpip and ListenRemote fill a state object and pass it to that loop. Channel and
 * RemoteForward hold the client shared, so the client and its loop exist as long as they do.
 */
#include "sshclient/client.h"

#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "sshclient/io_loop.h"
#include "sshclient/known_hosts.h"
#include "sshclient/libssh_util.h"
#include "sshclient/net.h"

namespace qel::sshclient {
namespace {

// Both are strong AEAD ciphers; with AES instructions in the processor AES-GCM is
// about twice as fast as ChaCha20, without them ChaCha20 wins.
const char* PreferredCiphers() {
#if defined(__x86_64__) || defined(__i386__)
  // Checked at run time on the machine running the program, so one binary picks the order that
  // suits each processor; builds for other architectures skip the check and get the ChaCha20-first
  // list.
  if (__builtin_cpu_supports("aes")) {
    return "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
           "aes128-ctr,aes192-ctr,aes256-ctr";
  }
#endif
  return "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
         "aes128-ctr,aes192-ctr,aes256-ctr";
}

// Frees the session when Establish returns early; after a successful login the session is released
// to the IoLoop instead.
struct SessionDeleter {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

// Waits until the session's socket can make progress or the deadline passes.
bool WaitForSocket(ssh_session s, Clock::time_point deadline, bool tcp) {
  // The remaining time is rounded down to whole milliseconds, so a deadline less than 1 ms away
  // counts as passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{ssh_get_fd(s), POLLIN, 0};
  // POLLOUT is asked for only while libssh has output buffered; a writable socket would otherwise
  // wake poll at once on every pass.
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p.events |= POLLOUT;
  // Each wait lasts at most one second: with 4500 ms left, poll returns within 1000 ms, the caller
  // retries libssh and the deadline is checked again on the next call.
  int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  // Only a TCP transport gets QuickAck; the socket handed to DialOver is left alone.
  if (tcp) QuickAck(p.fd);
  // True on readiness, on an empty one-second slice and on an interrupted poll, so callers retry
  // libssh; false only when the deadline has passed or poll failed for another reason.
  return n >= 0 || errno == EINTR;
}

Result<void> SetOption(ssh_session s, ssh_options_e option, const void* value, std::string_view name) {
  if (ssh_options_set(s, option, value) != SSH_OK) {
    return Fail(fmt::format("ssh: cannot set {}: {}", name, LastError(s)));
  }
  return {};
}

// The option values are passed by address, so port, on, off and sock are locals that stay alive
// across the calls; SSH_OPTIONS_FD makes libssh use the given socket instead of connecting on its
// own.
Result<void> Configure(ssh_session s, int fd, const DialOptions& o, const std::filesystem::path& known_hosts) {
  int port = o.port;
  int on = 1;
  bool off = false;
  socket_t sock = fd;
  QEL_TRY(SetOption(s, SSH_OPTIONS_HOST, o.host.c_str(), "host"));
  QEL_TRY(SetOption(s, SSH_OPTIONS_PORT, &port, "port"));
  QEL_TRY(SetOption(s, SSH_OPTIONS_USER, o.user.c_str(), "user"));
  QEL_TRY(SetOption(s, SSH_OPTIONS_FD, &sock, "transport"));
  // Our settings alone: ~/.ssh/config must not change how the program connects.
  QEL_TRY(SetOption(s, SSH_OPTIONS_PROCESS_CONFIG, &off, "config processing"));
  // Without NODELAY every small packet waits for the previous one's ACK.
  QEL_TRY(SetOption(s, SSH_OPTIONS_NODELAY, &on, "nodelay"));
  QEL_TRY(SetOption(s, SSH_OPTIONS_CIPHERS_C_S, PreferredCiphers(), "ciphers"));
  QEL_TRY(SetOption(s, SSH_OPTIONS_CIPHERS_S_C, PreferredCiphers(), "ciphers"));
  QEL_TRY(UseKnownHostsFile(s, known_hosts));
  return {};
}

// For example stage "handshake", address "host:22" and a 30000 ms limit give "ssh: handshake with
// host:22: timeout after 30000 ms", tagged kErrTimeout.
Error HandshakeTimeout(const std::string& address, std::chrono::milliseconds limit, std::string_view stage) {
  return Error::Of(kErrTimeout, fmt::format("ssh: {} with {}: timeout after {} ms", stage, address, limit.count()));
}

// Exactly one method is offered. On the non-blocking session the same call returns SSH_AUTH_AGAIN
// until the server answers, so it is repeated after each socket wait, bounded by the deadline
// shared with the handshake.
Result<void> Authenticate(ssh_session s, const DialOptions& o, const std::string& address, Clock::time_point deadline,
                          bool tcp) {
  for (;;) {
    int rc = SSH_AUTH_ERROR;
    switch (o.auth.kind) {
      case AuthMethod::Kind::kPassword:
        rc = ssh_userauth_password(s, nullptr, o.auth.password.c_str());
        break;
      case AuthMethod::Kind::kPublicKey:
        rc = ssh_userauth_publickey(s, nullptr, o.auth.key.get());
        break;
      case AuthMethod::Kind::kNone:
        rc = ssh_userauth_none(s, nullptr);
        break;
    }
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_AGAIN) {
      if (!WaitForSocket(s, deadline, tcp)) return Fail(HandshakeTimeout(address, o.handshake_timeout, "authentication"));
      continue;
    }
    // A partial success also fails, because no further method is ever offered.
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
      // Worded like other SSH clients so the dial-failure classifier recognises it.
      return Fail(fmt::format("ssh: unable to authenticate as {:?} at {}, attempted methods [{}], no supported "
                              "methods remain",
                              o.user, address, o.auth.Name()));
    }
    // Any other code, including SSH_AUTH_ERROR, reports libssh's last error text.
    return Fail(fmt::format("ssh: connection to {} failed during authentication: {}", address, LastError(s)));
  }
}

}  // namespace

SshClient::SshClient(std::string address, std::unique_ptr<IoLoop> loop, std::shared_ptr<SshClient> carrier)
    : address_(std::move(address)), loop_(std::move(loop)), carrier_(std::move(carrier)) {}

SshClient::~SshClient() { Close(); }

Result<std::shared_ptr<SshClient>> SshClient::Establish(utils::UniqueFd transport, const DialOptions& o, bool tcp,
                                                       std::shared_ptr<SshClient> carrier) {
  // One deadline covers both the handshake loop and the authentication loop below.
  const auto deadline = Clock::now() + o.handshake_timeout;
  PrepareLibsshThread();
  const std::string address = JoinHostPort(o.host, o.port);
  auto known_hosts = o.known_hosts;
  if (known_hosts.empty()) known_hosts = QEL_TRY(DefaultKnownHostsPath());
  // The session is switched to non-blocking as well, so ssh_connect returns SSH_AGAIN instead of
  // blocking; the loop then waits on the socket and calls it again.
  QEL_TRY(SetNonBlocking(transport.get()));

  SessionPtr session(ssh_new());
  if (!session) return Fail("ssh: cannot create session");
  ssh_session s = session.get();
  QEL_TRY(Configure(s, transport.get(), o, known_hosts));
  ssh_set_blocking(s, 0);
  for (;;) {
    int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc == SSH_AGAIN) {
      PrimeRandomGenerator();
      if (!WaitForSocket(s, deadline, tcp)) return Fail(HandshakeTimeout(address, o.handshake_timeout, "handshake"));
      continue;
    }
    std::string text = LastError(s);
    // libssh reports a silent peer as "Timeout connecting to ..." in its own words.
    if (text.find("Timeout") != std::string::npos) return Fail(HandshakeTimeout(address, o.handshake_timeout, "handshake"));
    return Fail(fmt::format("ssh: handshake with {} failed: {}", address, text));
  }
  // Authentication comes only after the host key is accepted, so no password or key signature goes
  // to a server that failed the check.
  QEL_TRY(VerifyHostKey(s, known_hosts, address));
  QEL_TRY(Authenticate(s, o, address, deadline, tcp));
  // From here the IoLoop owns both the session and the socket.
  auto loop = std::make_unique<IoLoop>(session.release(), std::move(transport), !tcp);
  // Built with new because the constructor is private; the shared_ptr makes shared_from_this
  // usable in the stream methods.
  return std::shared_ptr<SshClient>(new SshClient(address, std::move(loop), std::move(carrier)));
}

Result<std::shared_ptr<SshClient>> SshClient::Dial(const DialOptions& options) {
  auto fd = QEL_TRY(ConnectTcp(options.host, options.port, options.connect_timeout));
  return Establish(std::move(fd), options, true, nullptr);
}

Result<std::shared_ptr<SshClient>> SshClient::DialOver(utils::UniqueFd transport, const DialOptions& options,
                                                       std::shared_ptr<SshClient> carrier) {
  return Establish(std::move(transport), options, false, std::move(carrier));
}

void SshClient::Close() {
  if (loop_) loop_->Close();
}

bool SshClient::IsClosed() const { return loop_->IsClosed(); }

// The command's stdin text, output cap and collection flag go into the channel state, and the loop
// gathers the output there.
Result<CommandOutput> SshClient::Run(const std::string& command, const RunOptions& options, std::stop_token stop) {
  auto st = std::make_shared<ChannelState>();
  st->kind = ChannelState::Kind::kExec;
  st->command = command;
  st->collect = true;
  st->stdin_text = options.stdin_text;
  st->output_cap = options.output_cap;
  // Cancellation before the open completes must also end the wait.
  std::stop_callback early(stop, [&] { loop_->CancelChannel(st); });
  QEL_TRY(loop_->OpenChannel(st));
  QEL_TRY(loop_->WaitChannel(st, stop));
  // A requested stop turns the result into a cancellation even when the wait itself succeeded.
  if (stop.stop_requested()) return Fail(Error::Of(kErrCancelled, "context canceled"));
  if (!st->output.status.Reported()) {
    return Fail("wait: remote command exited without exit status or exit signal");
  }
  return std::move(st->output);
}

namespace {

std::shared_ptr<ChannelState> NewStreamState(ChannelState::Kind kind) {
  auto st = std::make_shared<ChannelState>();
  st->kind = kind;
  return st;
}

}  // namespace

Result<std::unique_ptr<Channel>> SshClient::StartExec(const std::string& command) {
  auto st = NewStreamState(ChannelState::Kind::kExec);
  st->command = command;
  return OpenStream(st);
}

Result<std::unique_ptr<Channel>> SshClient::StartShell(const PtyOptions& pty) {
  auto st = NewStreamState(ChannelState::Kind::kShell);
  st->pty = pty;
  return OpenStream(st);
}

Result<std::unique_ptr<Channel>> SshClient::StartSubsystem(const std::string& name) {
  auto st = NewStreamState(ChannelState::Kind::kSubsystem);
  st->command = name;
  return OpenStream(st);
}

// Two socket pairs: the first ends go to the loop through the state, the second ends go to the
// user inside the Channel. Only the loop's ends are made non-blocking.
Result<std::unique_ptr<Channel>> SshClient::OpenStream(const std::shared_ptr<ChannelState>& st) {
  auto io = QEL_TRY(StreamSocketPair());
  auto err = QEL_TRY(StreamSocketPair());
  QEL_TRY(SetNonBlocking(io.first.get()));
  QEL_TRY(SetNonBlocking(err.first.get()));
  st->io = std::move(io.first);
  st->err = std::move(err.first);
  // The stderr socket only ever carries data towards the user.
  ::shutdown(err.second.get(), SHUT_WR);
  QEL_TRY(loop_->OpenChannel(st));
  return std::unique_ptr<Channel>(new Channel(shared_from_this(), st, std::move(io.second), std::move(err.second)));
}

// Unlike OpenStream, no Channel wraps the result: the caller gets the socket alone, and only the
// loop side is made non-blocking.
Result<utils::UniqueFd> SshClient::OpenDirectTcpip(const std::string& host, int port, const std::string& origin_host,
                                            int origin_port) {
  auto st = NewStreamState(ChannelState::Kind::kDirect);
  st->host = host;
  st->port = port;
  st->origin_host = origin_host;
  st->origin_port = origin_port;
  auto pair = QEL_TRY(StreamSocketPair());
  QEL_TRY(SetNonBlocking(pair.first.get()));
  st->io = std::move(pair.first);
  QEL_TRY(loop_->OpenChannel(st));
  return std::move(pair.second);
}

Result<std::unique_ptr<RemoteForward>> SshClient::ListenRemote(const std::string& address, int port) {
  auto fw = QEL_TRY(loop_->Listen(address, port));
  return std::unique_ptr<RemoteForward>(new RemoteForward(shared_from_this(), fw));
}

// The own connection is checked first and its failure returned at once; the carrier check then
// recurses through every client in a chain of jump hosts.
Result<void> SshClient::KeepAlive(std::chrono::milliseconds timeout) {
  QEL_TRY(loop_->KeepAlive(timeout));
  if (carrier_) {
    if (auto alive = carrier_->KeepAlive(timeout); !alive) {
      // A lost carrier also ends this client, since its traffic runs through the carrier.
      Close();
      return alive;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------

Channel::Channel(std::shared_ptr<SshClient> client, std::shared_ptr<ChannelState> state, utils::UniqueFd io, utils::UniqueFd err)
    : client_(std::move(client)), state_(std::move(state)), io_fd_(std::move(io)), err_fd_(std::move(err)) {}

Channel::~Channel() { Close(); }

// Channel methods reach the loop through the client they hold, so each request runs on that
// client's I/O thread.
Result<void> Channel::Resize(int cols, int rows) { return client_->loop_->ResizeChannel(state_, cols, rows); }

Result<ExitStatus> Channel::Wait(std::stop_token stop) {
  QEL_TRY(client_->loop_->WaitChannel(state_, stop));
  if (!state_->output.status.Reported()) {
    return Fail("wait: remote command exited without exit status or exit signal");
  }
  return state_->output.status;
}

void Channel::Close() { client_->loop_->CancelChannel(state_); }

// The bound port is copied once when the forward is made; later changes to the state do not reach
// bound_port().
RemoteForward::RemoteForward(std::shared_ptr<SshClient> client, std::shared_ptr<ForwardState> state)
    : client_(std::move(client)), state_(std::move(state)), bound_port_(state_->bound_port) {}

RemoteForward::~RemoteForward() { Close(); }

Result<ForwardedConnection> RemoteForward::Accept(std::stop_token stop) {
  return client_->loop_->Accept(state_, std::move(stop));
}

void RemoteForward::Close() { client_->loop_->CancelListen(state_); }

}  // namespace qel::sshclient
