// The I/O thread of one SSH client: it alone touches the libssh session and its
// channels. Other threads hand it work through a locked queue and an eventfd, and
// wait on a condition variable for the outcome. Internal to sshclient.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sshclient/client.h"
#include "utils/unique_fd.h"
#include "utils/error.h"

namespace qel::sshclient {

using Clock = std::chrono::steady_clock;

// Bytes waiting to be handed on, consumed from the front without moving the rest.
class ByteQueue {
 public:
  bool empty() const { return front_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - front_; }
  const char* data() const { return bytes_.data() + front_; }
  void Append(const char* data, size_t n) { bytes_.append(data, n); }
  void Consume(size_t n);
  void Clear();

 private:
  std::string bytes_;
  size_t front_ = 0;
};

struct ChannelState {
  enum class Kind { kExec, kShell, kSubsystem, kDirect, kForwarded };
  enum class Phase { kWaitSlot, kOpen, kPty, kRequest, kRunning, kDone };

  Kind kind = Kind::kExec;
  std::string command;  // exec command or subsystem name
  PtyOptions pty;
  std::string host;
  int port = 0;
  std::string origin_host;
  int origin_port = 0;

  // --- owned by the I/O thread ---
  Phase phase = Phase::kWaitSlot;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  // Set by the callbacks when libssh takes in something for this channel, possibly
  // during a call made for another channel: data not read yet (per stream), or its end
  // of stream, close or exit status.
  bool unread[2] = {false, false};
  bool state_changed = false;
  bool holds_slot = false;
  int open_attempts = 0;
  Clock::time_point retry_at{};
  Clock::time_point open_deadline{};
  // Streams as sockets (io, err), or collected into `output`.
  bool collect = false;
  utils::UniqueFd io;
  utils::UniqueFd err;
  short io_revents = 0;
  short err_revents = 0;
  ByteQueue pending_io;   // read from the channel, not yet written to `io`
  ByteQueue pending_err;  // same for `err`
  ByteQueue pending_in;   // read from `io`, not yet accepted by the channel
  bool input_done = false;  // end-of-input sent to the server
  bool stdout_eof = false;
  bool stderr_eof = false;
  std::optional<std::string> stdin_text;
  size_t stdin_pos = 0;
  size_t output_cap = kDefaultOutputCap;
  CommandOutput output;  // exit status lands in output.status via the callbacks

  // --- shared, guarded by IoLoop::mu_ ---
  bool open_done = false;
  std::optional<Error> open_error;
  bool final_done = false;
  std::optional<Error> final_error;
  bool cancel = false;
  std::deque<std::pair<int, int>> resizes;
  bool resize_done = true;
  Result<void> resize_result;
};

struct ForwardState {
  std::string address;
  int requested_port = 0;
  int bound_port = 0;
  // --- guarded by IoLoop::mu_ ---
  std::deque<ForwardedConnection> ready;
  bool closed = false;
};

class IoLoop {
 public:
  // Takes over an authenticated session (switched to nonblocking here) and its
  // transport socket, and starts the thread.
  IoLoop(ssh_session session, utils::UniqueFd transport, bool carried);
  ~IoLoop();

  void Close();
  bool IsClosed();

  // Queues a channel and waits until it is open (or failed to open).
  Result<void> OpenChannel(const std::shared_ptr<ChannelState>& st);
  // Waits until the channel has ended; requests its close when `stop` fires.
  Result<void> WaitChannel(const std::shared_ptr<ChannelState>& st, std::stop_token stop);
  void CancelChannel(const std::shared_ptr<ChannelState>& st);
  Result<void> ResizeChannel(const std::shared_ptr<ChannelState>& st, int cols, int rows);

  Result<std::shared_ptr<ForwardState>> Listen(const std::string& address, int port);
  Result<ForwardedConnection> Accept(const std::shared_ptr<ForwardState>& fw, std::stop_token stop);
  void CancelListen(const std::shared_ptr<ForwardState>& fw);

  Result<void> KeepAlive(std::chrono::milliseconds timeout);

 private:
  // A multi-step operation on the session itself (global requests, keep-alive).
  struct GlobalOp {
    enum class Kind { kListen, kCancelListen, kKeepAlive };
    Kind kind = Kind::kKeepAlive;
    std::shared_ptr<ForwardState> forward;
    Clock::time_point deadline;
    bool started = false;
    // guarded by mu_
    bool done = false;
    Result<void> result;
  };
  static std::shared_ptr<GlobalOp> NewOp(GlobalOp::Kind kind, std::shared_ptr<ForwardState> forward,
                                         Clock::time_point deadline) {
    auto op = std::make_shared<GlobalOp>();
    op->kind = kind;
    op->forward = std::move(forward);
    op->deadline = deadline;
    return op;
  }

  void Run();
  void Wake();
  void TakeSubmissions();
  bool StepChannels();
  bool TakeActivity();
  bool StepChannel(ChannelState& st);
  bool StepOpening(ChannelState& st);
  bool StepRunning(ChannelState& st);
  bool PumpInput(ChannelState& st);
  bool PumpOutput(ChannelState& st, int is_stderr);
  int ReadChannel(ChannelState& st, int is_stderr);
  void FinishChannel(ChannelState& st, std::optional<Error> error);
  void FailOpen(ChannelState& st, Error error);
  void ReleaseChannel(ChannelState& st);
  bool StepGlobalOps();
  bool AcceptForwards();
  Clock::time_point NextDeadline() const;
  void PollOnce(Clock::time_point deadline);
  void Shutdown(const Error& why);
  bool SessionDead();
  Error ClosedError();

  ssh_session session_;
  ssh_event event_ = nullptr;
  utils::UniqueFd transport_;
  bool carried_;
  utils::UniqueFd wake_fd_;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  // guarded by mu_
  bool closing_ = false;
  bool dead_ = false;
  std::optional<Error> dead_error_;
  std::vector<std::shared_ptr<ChannelState>> submitted_;
  std::vector<std::shared_ptr<GlobalOp>> submitted_ops_;
  std::vector<std::shared_ptr<ForwardState>> forwards_;

  // I/O thread only
  std::vector<std::shared_ptr<ChannelState>> channels_;
  // Where channel data lands first; as large as the receive window of bulk channels.
  // Allocated on first use and never cleared, so only pages a read has touched cost memory.
  std::unique_ptr<char[]> read_buf_;
  std::deque<std::shared_ptr<GlobalOp>> ops_;
  int sessions_in_use_ = 0;
};

}  // namespace qel::sshclient
