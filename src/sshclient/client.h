// An SSH client connection: one authenticated libssh session and every channel on it.
//
// A libssh session may be used by one thread at a time, yet a connection carries a
// terminal shell, command runs, SFTP and forwarded connections at once. So each
// client runs one I/O thread that owns the session and all its channels; the methods
// below may be called from any thread and hand their work to that thread.
//
// Ownership: clients are shared (std::shared_ptr) so a client lent to another user
// (a terminal's client borrowed for a command run) never dangles. Close() ends the
// connection for every holder; the last holder's release also closes it. A client
// dialed through another one keeps its carrier alive, but closing the carrier breaks
// the clients that run through it.
//
// Errors: channel failures on a live connection carry libssh's text; once the
// connection is lost or closed, every call fails with "ssh: connection closed" or
// the text of the failure that broke it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sshclient/auth.h"
#include "sshclient/exit_status.h"
#include "utils/unique_fd.h"
#include "utils/error.h"

namespace qel::sshclient {

class IoLoop;
class SshClient;
struct ChannelState;
struct ForwardState;

// Failure classes of starting a channel, so callers can word each step's failure.
inline constexpr ErrorKind kErrChannelOpen{"channel open failed"};
inline constexpr ErrorKind kErrPtyRequest{"pty request failed"};
inline constexpr ErrorKind kErrChannelRequest{"channel request failed"};

struct DialOptions {
  std::string host;  // the server's name as the user gave it; also names its known-hosts entry
  int port = 22;
  std::string user;
  AuthMethod auth;
  // Bounds the TCP connect of a direct dial (not used over a carrier channel).
  std::chrono::milliseconds connect_timeout{15000};
  // Bounds everything after it: opening the carrier channel, the SSH handshake, the
  // host-key check and authentication. A server that accepts TCP and never speaks
  // fails with a time-out instead of hanging the caller.
  std::chrono::milliseconds handshake_timeout{30000};
  // Empty: DefaultKnownHostsPath().
  std::filesystem::path known_hosts;
};

// Output of a command collected in memory. Each stream keeps at most the cap given
// to Run; what came beyond it is dropped and the stream ends with kTruncationMark.
struct CommandOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

inline constexpr size_t kDefaultOutputCap = size_t{64} << 20;  // 64 MiB per stream
inline constexpr std::string_view kTruncationMark = "\n[output truncated: more than 64 MiB]\n";

struct RunOptions {
  std::optional<std::string> stdin_text;  // absent: the command reads end-of-input at once
  size_t output_cap = kDefaultOutputCap;
};

struct PtyOptions {
  std::string term = "xterm-256color";
  int cols = 80;
  int rows = 24;
};

// A connection the server made to a remote-forwarded port, as a local socket.
struct ForwardedConnection {
  utils::UniqueFd fd;
  std::string origin_host;
  int origin_port = 0;
};

// One session channel (exec, shell or subsystem) handed to its user as sockets.
//
// io_fd: reading gives the remote standard output, writing feeds its standard input;
// shutdown(io_fd, SHUT_WR) sends end-of-input. err_fd gives the remote standard
// error. Both read end-of-stream once the channel has ended. Thread-safe; the fds
// may be read and written by different threads.
class Channel {
 public:
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int io_fd() const { return io_fd_.get(); }
  int err_fd() const { return err_fd_.get(); }

  // Sends a window-change request (shells).
  Result<void> Resize(int cols, int rows);

  // Waits until the channel has closed: the exit status or signal, or an error when the
  // channel broke without one. With `stop` requested it closes the channel and fails
  // with kErrCancelled.
  Result<ExitStatus> Wait(std::stop_token stop = {});

  // Closes the channel (idempotent). Blocked readers see end-of-stream.
  void Close();

 private:
  friend class SshClient;
  friend class IoLoop;
  Channel(std::shared_ptr<SshClient> client, std::shared_ptr<ChannelState> state, utils::UniqueFd io, utils::UniqueFd err);
  std::shared_ptr<SshClient> client_;
  std::shared_ptr<ChannelState> state_;
  utils::UniqueFd io_fd_;
  utils::UniqueFd err_fd_;
};

// A remote listener made by ListenRemote; closing it cancels the forwarding.
class RemoteForward {
 public:
  ~RemoteForward();
  RemoteForward(const RemoteForward&) = delete;
  RemoteForward& operator=(const RemoteForward&) = delete;

  // The port the server listens on (the chosen one when 0 was asked).
  int bound_port() const { return bound_port_; }

  // Waits for the next forwarded connection. Fails when the forwarding was closed,
  // the client was lost or `stop` was requested (kErrCancelled).
  Result<ForwardedConnection> Accept(std::stop_token stop = {});

  void Close();

 private:
  friend class SshClient;
  friend class IoLoop;
  RemoteForward(std::shared_ptr<SshClient> client, std::shared_ptr<ForwardState> state);
  std::shared_ptr<SshClient> client_;
  std::shared_ptr<ForwardState> state_;
  int bound_port_ = 0;
};

class SshClient : public std::enable_shared_from_this<SshClient> {
 public:
  // Dials host:port over TCP, checks the host key and authenticates.
  static Result<std::shared_ptr<SshClient>> Dial(const DialOptions& options);

  // Runs the SSH connection over `transport` (for instance a channel of a jump host
  // from OpenDirectTcpip). `carrier`, when given, is kept alive as long as this client.
  static Result<std::shared_ptr<SshClient>> DialOver(utils::UniqueFd transport, const DialOptions& options,
                                                     std::shared_ptr<SshClient> carrier = nullptr);

  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Runs `command` to its end and collects its output. A non-zero exit is a result.
  // When `stop` is requested the channel is closed and the call returns promptly
  // with a kErrCancelled error. Fails when the channel cannot be opened or breaks
  // before the server reported an exit status or signal.
  Result<CommandOutput> Run(const std::string& command, const RunOptions& options = {},
                            std::stop_token stop = {});

  // Starts `command` and hands its streams over as sockets (see Channel).
  Result<std::unique_ptr<Channel>> StartExec(const std::string& command);
  // A pseudo-terminal and the login shell.
  Result<std::unique_ptr<Channel>> StartShell(const PtyOptions& pty);
  // A subsystem such as "sftp".
  Result<std::unique_ptr<Channel>> StartSubsystem(const std::string& name);

  // A "direct-tcpip" channel to host:port as seen from the server, as one end of a
  // socket pair: what is written to it reaches the destination and vice versa; the
  // socket reads end-of-stream when the channel closes, and closing it closes the channel.
  Result<utils::UniqueFd> OpenDirectTcpip(const std::string& host, int port,
                                   const std::string& origin_host = "127.0.0.1", int origin_port = 0);

  // Asks the server to listen on address:port ("tcpip-forward"); port 0 lets it choose.
  Result<std::unique_ptr<RemoteForward>> ListenRemote(const std::string& address, int port);

  // Proves the connection is alive within `timeout`: sends an SSH_MSG_IGNORE and waits
  // until the server's TCP stack has acknowledged everything sent; through a carrier,
  // the carrier is checked the same way. On failure the client is closed.
  Result<void> KeepAlive(std::chrono::milliseconds timeout);

  // Ends the connection and its channels and joins the I/O thread. Idempotent; not to
  // be called from a stream callback.
  void Close();
  bool IsClosed() const;

  // "host:port" of the server.
  const std::string& address() const { return address_; }

 private:
  friend class Channel;
  friend class RemoteForward;
  static Result<std::shared_ptr<SshClient>> Establish(utils::UniqueFd transport, const DialOptions& options, bool tcp,
                                                       std::shared_ptr<SshClient> carrier);
  SshClient(std::string address, std::unique_ptr<IoLoop> loop, std::shared_ptr<SshClient> carrier);
  Result<std::unique_ptr<Channel>> OpenStream(const std::shared_ptr<ChannelState>& st);

  std::string address_;
  std::unique_ptr<IoLoop> loop_;
  std::shared_ptr<SshClient> carrier_;
};

}  // namespace qel::sshclient
