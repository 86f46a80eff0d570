#include "sshclient/io_loop.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sshclient/libssh_util.h"
#include "sshclient/net.h"
#include "utils/logging.h"

namespace qel::sshclient {
namespace {

// OpenSSH's sshd allows 10 session channels per connection (MaxSessions) and frees a
// slot only once it has processed our CLOSE; staying below keeps room for the
// closes still in flight.
constexpr int kMaxSessionChannels = 8;
// Refused session opens (the server still counts closing channels) are retried.
constexpr int kMaxOpenAttempts = 6;
constexpr std::chrono::milliseconds kFirstRetryDelay{50};
// A channel open or request that gets no answer fails after this long.
constexpr std::chrono::seconds kOpenTimeout{30};
// Bytes moved per channel and direction in one turn of the loop, so one busy channel
// cannot starve the others.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTurnBudget = 1024 * 1024;
// Receive window of channels that carry bulk data (commands, subsystems, forwarded
// connections). libssh grants the peer a window as large as the count asked of a read,
// and its own 1.28 MB keeps a stream relayed through jump hosts waiting on window
// adjustments most of the time.
constexpr uint32_t kBulkWindow = 2 * 1024 * 1024;
// A queue that held a burst gives its storage back once drained, beyond this size.
constexpr size_t kQueueKeepCapacity = 256 * 1024;
// Socket reads (4 KiB each inside libssh) per wake-up: 256 KiB, a fifth of a channel window.
constexpr int kSocketRoundsPerTurn = 64;
// While a keep-alive waits for the peer's acknowledgement, the loop looks again this often.
constexpr std::chrono::milliseconds kAckPollInterval{5};

bool IsSessionKind(ChannelState::Kind kind) {
  return kind == ChannelState::Kind::kExec || kind == ChannelState::Kind::kShell ||
         kind == ChannelState::Kind::kSubsystem;
}

void OnExitStatus(ssh_session, ssh_channel, int exit_status, void* userdata) {
  auto* st = static_cast<ChannelState*>(userdata);
  st->output.status.has_code = true;
  st->output.status.code = exit_status;
  st->state_changed = true;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata) {
  auto* st = static_cast<ChannelState*>(userdata);
  st->output.status.signal = signal ? signal : "";
  st->state_changed = true;
}

// Data stays in libssh's buffer (nothing is consumed here); the loop reads it.
int OnData(ssh_session, ssh_channel, void*, uint32_t, int is_stderr, void* userdata) {
  static_cast<ChannelState*>(userdata)->unread[is_stderr ? 1 : 0] = true;
  return 0;
}

void OnEndOrClose(ssh_session, ssh_channel, void* userdata) {
  static_cast<ChannelState*>(userdata)->state_changed = true;
}

void WatchChannel(ChannelState& st, ssh_channel ch) {
  st.callbacks.userdata = &st;
  st.callbacks.channel_data_function = OnData;
  st.callbacks.channel_eof_function = OnEndOrClose;
  st.callbacks.channel_close_function = OnEndOrClose;
  st.callbacks.channel_exit_status_function = OnExitStatus;
  st.callbacks.channel_exit_signal_function = OnExitSignal;
  ssh_callbacks_init(&st.callbacks);
  ssh_set_channel_callbacks(ch, &st.callbacks);
}

// Appends at most up to `cap` bytes; the first overflow adds the truncation mark.
void AppendCapped(std::string& out, bool& truncated, const char* data, size_t n, size_t cap) {
  if (truncated) return;
  if (out.size() + n <= cap) {
    out.append(data, n);
    return;
  }
  out.append(data, cap - std::min(cap, out.size()));
  out.append(kTruncationMark);
  truncated = true;
}

// Writes as much of `pending` as the socket takes; false when the reader has gone.
bool FlushPending(int fd, ByteQueue& pending, bool& progressed) {
  while (!pending.empty()) {
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending.Consume(static_cast<size_t>(n));
      progressed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

}  // namespace

void ByteQueue::Consume(size_t n) {
  front_ += n;
  if (front_ == bytes_.size()) Clear();
}

void ByteQueue::Clear() {
  front_ = 0;
  if (bytes_.capacity() > kQueueKeepCapacity) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
}

IoLoop::IoLoop(ssh_session session, utils::UniqueFd transport, bool carried)
    : session_(session), transport_(std::move(transport)), carried_(carried) {
  ssh_set_blocking(session_, 0);
  wake_fd_ = utils::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  event_ = ssh_event_new();
  if (event_ != nullptr) ssh_event_add_session(event_, session_);
  if (!wake_fd_.valid() || event_ == nullptr) {
    std::lock_guard lock(mu_);
    dead_ = true;
    dead_error_ = Error::Msg("ssh: cannot start the connection's I/O thread");
  }
  thread_ = std::thread([this] { Run(); });
}

IoLoop::~IoLoop() { Close(); }

void IoLoop::Close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool IoLoop::IsClosed() {
  std::lock_guard lock(mu_);
  return closing_ || dead_;
}

Error IoLoop::ClosedError() {
  if (dead_error_) return *dead_error_;
  return Error::Msg("ssh: connection closed");
}

void IoLoop::Wake() {
  if (!wake_fd_.valid()) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

// ---------------------------------------------------------------------------
// Calls from other threads

Result<void> IoLoop::OpenChannel(const std::shared_ptr<ChannelState>& st) {
  std::unique_lock lock(mu_);
  if (closing_ || dead_) return Fail(Error::Of(kErrChannelOpen, ClosedError().message()));
  submitted_.push_back(st);
  lock.unlock();
  Wake();
  lock.lock();
  cv_.wait(lock, [&] { return st->open_done; });
  if (st->open_error) return Fail(*st->open_error);
  return {};
}

Result<void> IoLoop::WaitChannel(const std::shared_ptr<ChannelState>& st, std::stop_token stop) {
  std::stop_callback on_stop(stop, [&] { CancelChannel(st); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return st->final_done; });
  if (st->cancel && stop.stop_requested()) return Fail(Error::Of(kErrCancelled, "context canceled"));
  if (st->final_error) return Fail(*st->final_error);
  return {};
}

void IoLoop::CancelChannel(const std::shared_ptr<ChannelState>& st) {
  {
    std::lock_guard lock(mu_);
    if (st->final_done) return;
    st->cancel = true;
  }
  Wake();
}

Result<void> IoLoop::ResizeChannel(const std::shared_ptr<ChannelState>& st, int cols, int rows) {
  std::unique_lock lock(mu_);
  if (st->final_done) return Fail("ssh: channel closed");
  cv_.wait(lock, [&] { return st->resize_done || st->final_done; });
  if (st->final_done) return Fail("ssh: channel closed");
  st->resizes.emplace_back(cols, rows);
  st->resize_done = false;
  lock.unlock();
  Wake();
  lock.lock();
  cv_.wait(lock, [&] { return st->resize_done || st->final_done; });
  if (!st->resize_done) return Fail("ssh: channel closed");
  return st->resize_result;
}

Result<std::shared_ptr<ForwardState>> IoLoop::Listen(const std::string& address, int port) {
  auto fw = std::make_shared<ForwardState>();
  fw->address = address;
  fw->requested_port = port;
  auto op = NewOp(GlobalOp::Kind::kListen, fw, Clock::now() + kOpenTimeout);
  std::unique_lock lock(mu_);
  if (closing_ || dead_) return Fail(ClosedError());
  submitted_ops_.push_back(op);
  lock.unlock();
  Wake();
  lock.lock();
  cv_.wait(lock, [&] { return op->done; });
  if (!op->result) return Fail(op->result.error());
  return fw;
}

Result<ForwardedConnection> IoLoop::Accept(const std::shared_ptr<ForwardState>& fw, std::stop_token stop) {
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !fw->ready.empty() || fw->closed || dead_ || closing_ || stop.stop_requested(); });
  if (!fw->ready.empty()) {
    ForwardedConnection conn = std::move(fw->ready.front());
    fw->ready.pop_front();
    return conn;
  }
  if (stop.stop_requested()) return Fail(Error::Of(kErrCancelled, "context canceled"));
  if (fw->closed) return Fail("ssh: remote listener closed");
  return Fail(ClosedError());
}

void IoLoop::CancelListen(const std::shared_ptr<ForwardState>& fw) {
  auto op = NewOp(GlobalOp::Kind::kCancelListen, fw, Clock::now() + kOpenTimeout);
  std::unique_lock lock(mu_);
  if (fw->closed) return;
  fw->closed = true;
  fw->ready.clear();
  cv_.notify_all();
  if (closing_ || dead_) return;
  submitted_ops_.push_back(op);
  lock.unlock();
  Wake();
  lock.lock();
  cv_.wait(lock, [&] { return op->done; });
}

Result<void> IoLoop::KeepAlive(std::chrono::milliseconds timeout) {
  auto op = NewOp(GlobalOp::Kind::kKeepAlive, nullptr, Clock::now() + timeout);
  std::unique_lock lock(mu_);
  if (closing_ || dead_) return Fail(ClosedError());
  submitted_ops_.push_back(op);
  lock.unlock();
  Wake();
  lock.lock();
  cv_.wait(lock, [&] { return op->done; });
  return op->result;
}

// ---------------------------------------------------------------------------
// The I/O thread

void IoLoop::Run() {
  PrepareLibsshThread();
  for (;;) {
    TakeSubmissions();
    {
      std::lock_guard lock(mu_);
      if (closing_ || dead_) break;
    }
    // libssh reads ahead and handles packets inside any call, so a channel may have
    // closed or received data during another channel's step (or during its own step,
    // after it looked): keep stepping until a whole pass changes nothing and nothing
    // came in, since the socket will not wake us for bytes libssh already holds.
    bool busy = false;
    for (int pass = 0; pass < 16; ++pass) {
      TakeActivity();
      busy = StepChannels();
      busy |= StepGlobalOps();
      busy |= AcceptForwards();
      busy |= TakeActivity();
      if (!busy) break;
    }
    if (SessionDead()) break;
    PollOnce(busy ? Clock::now() : NextDeadline());
    if (SessionDead()) break;
  }
  Error why = [&] {
    std::lock_guard lock(mu_);
    return ClosedError();
  }();
  Shutdown(why);
}

void IoLoop::TakeSubmissions() {
  std::lock_guard lock(mu_);
  for (auto& st : submitted_) {
    st->open_deadline = Clock::now() + kOpenTimeout;
    channels_.push_back(std::move(st));
  }
  submitted_.clear();
  for (auto& op : submitted_ops_) ops_.push_back(std::move(op));
  submitted_ops_.clear();
}

bool IoLoop::SessionDead() {
  int status = ssh_get_status(session_);
  if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0 && ssh_is_connected(session_)) return false;
  std::lock_guard lock(mu_);
  if (!dead_) {
    std::string text = LastError(session_);
    dead_ = true;
    dead_error_ = Error::Msg(text.empty() ? "ssh: connection lost" : "ssh: connection lost: " + text);
    cv_.notify_all();
  }
  return true;
}

Clock::time_point IoLoop::NextDeadline() const {
  auto next = Clock::now() + std::chrono::seconds(60);
  for (const auto& st : channels_) {
    if (st->phase == ChannelState::Phase::kWaitSlot && st->open_attempts > 0) next = std::min(next, st->retry_at);
    if (st->phase != ChannelState::Phase::kRunning && st->phase != ChannelState::Phase::kDone) {
      next = std::min(next, st->open_deadline);
    }
  }
  for (const auto& op : ops_) {
    next = std::min(next, op->deadline);
    if (op->kind == GlobalOp::Kind::kKeepAlive && op->started) next = std::min(next, Clock::now() + kAckPollInterval);
  }
  return next;
}

void IoLoop::PollOnce(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  const int session_fd = ssh_get_fd(session_);
  short session_events = POLLIN;
  if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) session_events |= POLLOUT;
  fds.push_back({session_fd, session_events, 0});
  fds.push_back({wake_fd_.get(), POLLIN, 0});
  struct Slot {
    ChannelState* st;
    bool err;
  };
  std::vector<Slot> slots;
  for (auto& st : channels_) {
    st->io_revents = 0;
    st->err_revents = 0;
    if (st->phase != ChannelState::Phase::kRunning || st->collect) continue;
    short io_events = 0;
    if (!st->pending_io.empty()) io_events |= POLLOUT;
    if (!st->input_done && st->pending_in.empty() && ssh_channel_window_size(st->ch) > 0) io_events |= POLLIN;
    if (io_events && st->io.valid()) {
      fds.push_back({st->io.get(), io_events, 0});
      slots.push_back({st.get(), false});
    }
    if (!st->pending_err.empty() && st->err.valid()) {
      fds.push_back({st->err.get(), POLLOUT, 0});
      slots.push_back({st.get(), true});
    }
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  int timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
  int n = ::poll(fds.data(), fds.size(), timeout);
  if (n < 0) return;  // EINTR: the next turn looks again
  // Delayed ACKs from our side stall small request/response exchanges by up to
  // 40 ms; the kernel resets quick-ack mode after a while, so renew it every time.
  if (!carried_) QuickAck(session_fd);
  if (fds[1].revents) {
    uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_.get(), &count, sizeof count);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    short revents = fds[i + 2].revents;
    if (slots[i].err) {
      slots[i].st->err_revents = revents;
    } else {
      slots[i].st->io_revents = revents;
    }
  }
  // libssh reads at most 4 KiB per poll round; keep reading while the socket has
  // data (bounded below the channel window, so readers still get their turns).
  if (fds[0].revents) {
    for (int round = 0; round < kSocketRoundsPerTurn && ssh_event_dopoll(event_, 0) == SSH_OK; ++round) {
    }
  }
}

// ---------------------------------------------------------------------------
// Channels

bool IoLoop::StepChannels() {
  bool progressed = false;
  for (size_t i = 0; i < channels_.size(); ++i) {
    progressed |= StepChannel(*channels_[i]);
  }
  auto done = [](const auto& st) { return st->phase == ChannelState::Phase::kDone; };
  if (std::any_of(channels_.begin(), channels_.end(), done)) {
    std::erase_if(channels_, done);
    progressed = true;
  }
  return progressed;
}

bool IoLoop::TakeActivity() {
  bool any = false;
  for (auto& st : channels_) {
    any |= st->unread[0] || st->unread[1] || st->state_changed;
    st->unread[0] = st->unread[1] = st->state_changed = false;
  }
  return any;
}

bool IoLoop::StepChannel(ChannelState& st) {
  bool cancel;
  {
    std::lock_guard lock(mu_);
    cancel = st.cancel;
  }
  if (cancel && st.phase != ChannelState::Phase::kDone) {
    if (st.phase == ChannelState::Phase::kRunning) {
      FinishChannel(st, Error::Of(kErrCancelled, "context canceled"));
    } else {
      FailOpen(st, Error::Of(kErrCancelled, "context canceled"));
    }
    return true;
  }
  switch (st.phase) {
    case ChannelState::Phase::kRunning:
      return StepRunning(st);
    case ChannelState::Phase::kDone:
      return false;
    default:
      return StepOpening(st);
  }
}

void IoLoop::FailOpen(ChannelState& st, Error error) {
  ReleaseChannel(st);
  st.phase = ChannelState::Phase::kDone;
  std::lock_guard lock(mu_);
  st.open_done = true;
  st.open_error = error;
  st.final_done = true;
  st.final_error = std::move(error);
  cv_.notify_all();
}

void IoLoop::ReleaseChannel(ChannelState& st) {
  if (st.ch != nullptr) {
    // The server answers our CLOSE later; libssh keeps the channel until then, so our
    // callbacks (and their pointer to `st`) must be detached first.
    ssh_remove_channel_callbacks(st.ch, &st.callbacks);
    if (ssh_channel_is_open(st.ch)) ssh_channel_close(st.ch);
    ssh_channel_free(st.ch);
    st.ch = nullptr;
  }
  if (st.holds_slot) {
    st.holds_slot = false;
    --sessions_in_use_;
  }
}

bool IoLoop::StepOpening(ChannelState& st) {
  using Phase = ChannelState::Phase;
  using Kind = ChannelState::Kind;
  const auto now = Clock::now();
  if (now >= st.open_deadline) {
    FailOpen(st, Error::Of(kErrTimeout, "ssh: timeout waiting for the server to open a channel"));
    return true;
  }
  if (st.phase == Phase::kWaitSlot) {
    if (st.open_attempts > 0 && now < st.retry_at) return false;
    if (IsSessionKind(st.kind)) {
      if (sessions_in_use_ >= kMaxSessionChannels) return false;
      ++sessions_in_use_;
      st.holds_slot = true;
    }
    st.ch = ssh_channel_new(session_);
    if (st.ch == nullptr) {
      FailOpen(st, Error::Msg("ssh: cannot create channel: " + LastError(session_)));
      return true;
    }
    WatchChannel(st, st.ch);
    ++st.open_attempts;
    st.phase = Phase::kOpen;
  }

  int rc = SSH_OK;
  switch (st.phase) {
    case Phase::kOpen:
      rc = st.kind == Kind::kDirect
               ? ssh_channel_open_forward(st.ch, st.host.c_str(), st.port, st.origin_host.c_str(), st.origin_port)
               : ssh_channel_open_session(st.ch);
      if (rc == SSH_OK) st.phase = st.kind == Kind::kShell ? Phase::kPty : Phase::kRequest;
      break;
    case Phase::kPty:
      rc = ssh_channel_request_pty_size(st.ch, st.pty.term.c_str(), st.pty.cols, st.pty.rows);
      if (rc == SSH_OK) st.phase = Phase::kRequest;
      break;
    case Phase::kRequest:
      switch (st.kind) {
        case Kind::kExec:
          rc = ssh_channel_request_exec(st.ch, st.command.c_str());
          break;
        case Kind::kShell:
          rc = ssh_channel_request_shell(st.ch);
          break;
        case Kind::kSubsystem:
          rc = ssh_channel_request_subsystem(st.ch, st.command.c_str());
          break;
        default:
          break;
      }
      if (rc == SSH_OK) st.phase = Phase::kRunning;
      break;
    default:
      break;
  }
  if (rc == SSH_AGAIN) {
    // A request waits for its answer: over a jump host, an SSH_MSG_IGNORE per wake-up
    // makes the intermediate sshd acknowledge at once instead of after its delayed-ACK timer.
    if (carried_) ssh_send_ignore(session_, "");
    return false;
  }
  if (rc == SSH_ERROR) {
    std::string text = LastError(session_);
    const bool refused_open = st.phase == Phase::kOpen;
    const ErrorKind& kind = refused_open ? kErrChannelOpen : st.phase == Phase::kPty ? kErrPtyRequest : kErrChannelRequest;
    ReleaseChannel(st);
    if (refused_open && IsSessionKind(st.kind) && st.open_attempts < kMaxOpenAttempts && !SessionDead()) {
      st.phase = Phase::kWaitSlot;
      st.retry_at = Clock::now() + kFirstRetryDelay * (1 << (st.open_attempts - 1));
      return true;
    }
    FailOpen(st, Error::Of(kind, text.empty() ? "ssh: channel request failed" : text));
    return true;
  }
  if (st.phase == Phase::kRunning) {
    if (st.collect && !st.stdin_text) {
      ssh_channel_send_eof(st.ch);
      st.input_done = true;
    }
    std::lock_guard lock(mu_);
    st.open_done = true;
    cv_.notify_all();
  }
  return true;
}

bool IoLoop::PumpInput(ChannelState& st) {
  if (st.input_done) return false;
  bool progressed = false;
  if (st.collect) {
    const std::string& text = *st.stdin_text;
    while (st.stdin_pos < text.size()) {
      uint32_t window = ssh_channel_window_size(st.ch);
      if (window == 0) return progressed;
      size_t n = std::min<size_t>({window, kChunk, text.size() - st.stdin_pos});
      int w = ssh_channel_write(st.ch, text.data() + st.stdin_pos, static_cast<uint32_t>(n));
      if (w <= 0) return progressed;
      st.stdin_pos += static_cast<size_t>(w);
      progressed = true;
    }
    ssh_channel_send_eof(st.ch);
    st.input_done = true;
    return true;
  }
  size_t moved = 0;
  while (moved < kTurnBudget) {
    if (!st.pending_in.empty()) {
      uint32_t window = ssh_channel_window_size(st.ch);
      if (window == 0) break;
      size_t n = std::min<size_t>(window, st.pending_in.size());
      int w = ssh_channel_write(st.ch, st.pending_in.data(), static_cast<uint32_t>(n));
      if (w < 0) return progressed;
      st.pending_in.Consume(static_cast<size_t>(w));
      moved += static_cast<size_t>(w);
      progressed |= w > 0;
      if (w == 0) break;
      continue;
    }
    if ((st.io_revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    uint32_t window = ssh_channel_window_size(st.ch);
    if (window == 0) break;
    char buf[kChunk];
    ssize_t n = ::recv(st.io.get(), buf, std::min<size_t>(window, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      st.io_revents = 0;
      break;
    }
    if (n <= 0) {
      // The local side finished sending (or vanished): pass end-of-input on.
      ssh_channel_send_eof(st.ch);
      st.input_done = true;
      return true;
    }
    st.pending_in.Append(buf, static_cast<size_t>(n));
    progressed = true;
  }
  return progressed;
}

int IoLoop::ReadChannel(ChannelState& st, int is_stderr) {
  const int available = ssh_channel_poll(st.ch, is_stderr);
  if (available == SSH_EOF) return SSH_EOF;
  if (available <= 0) return 0;
  if (!read_buf_) read_buf_ = std::make_unique_for_overwrite<char[]>(kBulkWindow);
  if (st.kind == ChannelState::Kind::kShell) {
    // A terminal moves little data: the default window serves it, without a window
    // adjustment after every echoed keystroke.
    return ssh_channel_read_nonblocking(st.ch, read_buf_.get(), kChunk, is_stderr);
  }
  // Data is buffered, so this returns at once; asking for a whole window keeps the
  // peer's window that large.
  return ssh_channel_read_timeout(st.ch, read_buf_.get(), kBulkWindow, is_stderr, 0);
}

bool IoLoop::PumpOutput(ChannelState& st, int is_stderr) {
  bool& eof = is_stderr ? st.stderr_eof : st.stdout_eof;
  if (eof) return false;
  ByteQueue& pending = is_stderr ? st.pending_err : st.pending_io;
  utils::UniqueFd& fd = is_stderr ? st.err : st.io;
  bool progressed = false;
  size_t moved = 0;
  while (moved < kTurnBudget) {
    if (!st.collect && fd.valid()) {
      if (!FlushPending(fd.get(), pending, progressed)) {
        // Nobody reads any more: drop this stream, keep the channel for the other one.
        fd.Reset();
        pending.Clear();
      }
      if (!pending.empty()) break;
    }
    int n = ReadChannel(st, is_stderr);
    if (n == SSH_EOF) {
      eof = true;
      progressed = true;
      break;
    }
    if (n <= 0) {
      st.unread[is_stderr] = false;  // this stream's buffer is empty
      break;
    }
    const char* data = read_buf_.get();
    moved += static_cast<size_t>(n);
    progressed = true;
    if (st.collect) {
      if (is_stderr) {
        AppendCapped(st.output.stderr_text, st.output.stderr_truncated, data, static_cast<size_t>(n), st.output_cap);
      } else {
        AppendCapped(st.output.stdout_text, st.output.stdout_truncated, data, static_cast<size_t>(n), st.output_cap);
      }
    } else if (fd.valid()) {
      pending.Append(data, static_cast<size_t>(n));
    }
  }
  return progressed;
}

bool IoLoop::StepRunning(ChannelState& st) {
  // Resizes first: they are small and the user is watching.
  bool progressed = false;
  {
    std::unique_lock lock(mu_);
    while (!st.resizes.empty()) {
      auto [cols, rows] = st.resizes.front();
      st.resizes.pop_front();
      lock.unlock();
      int rc = ssh_channel_change_pty_size(st.ch, cols, rows);
      std::string text = rc == SSH_OK ? "" : LastError(session_);
      lock.lock();
      st.resize_result = rc == SSH_OK ? Result<void>{} : Fail("ssh: window change failed: " + text);
      st.resize_done = true;
      cv_.notify_all();
      progressed = true;
    }
  }
  progressed |= PumpInput(st);
  progressed |= PumpOutput(st, 0);
  progressed |= PumpOutput(st, 1);
  if (!st.collect) {
    // Half-close towards the local reader once the server's side is done, so relays
    // and readers see end-of-stream while the channel may still carry our input.
    if (st.stdout_eof && st.pending_io.empty() && st.io.valid()) ::shutdown(st.io.get(), SHUT_WR);
    if (st.stderr_eof && st.pending_err.empty() && st.err.valid()) st.err.Reset();
  }
  // A command has said all it will once both streams ended and its exit status (or
  // signal) came: finishing here saves waiting for the server's CLOSE.
  const bool finished = st.kind == ChannelState::Kind::kExec && st.output.status.Reported() && st.stdout_eof &&
                        st.stderr_eof;
  const bool closed = finished || ssh_channel_is_closed(st.ch);
  const bool drained = st.pending_io.empty() && st.pending_err.empty() &&
                       ssh_channel_poll(st.ch, 0) <= 0 && ssh_channel_poll(st.ch, 1) <= 0;
  if (closed && drained) {
    FinishChannel(st, std::nullopt);
    return true;
  }
  // A local reader that closed its socket while nothing more will be read: end the channel.
  if (!st.collect && !st.io.valid() && !st.err.valid() && st.kind != ChannelState::Kind::kExec) {
    FinishChannel(st, std::nullopt);
    return true;
  }
  return progressed;
}

void IoLoop::FinishChannel(ChannelState& st, std::optional<Error> error) {
  ReleaseChannel(st);
  st.io.Reset();
  st.err.Reset();
  st.phase = ChannelState::Phase::kDone;
  std::lock_guard lock(mu_);
  st.final_done = true;
  st.final_error = std::move(error);
  cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Session-wide operations

bool IoLoop::StepGlobalOps() {
  bool progressed = false;
  // Global requests share one reply slot in libssh, so they run one at a time.
  while (!ops_.empty()) {
    auto& op = ops_.front();
    int rc = SSH_OK;
    std::string text;
    switch (op->kind) {
      case GlobalOp::Kind::kListen: {
        int bound = 0;
        rc = ssh_channel_listen_forward(session_, op->forward->address.c_str(), op->forward->requested_port, &bound);
        if (rc == SSH_OK) op->forward->bound_port = bound != 0 ? bound : op->forward->requested_port;
        break;
      }
      case GlobalOp::Kind::kCancelListen:
        rc = ssh_channel_cancel_forward(session_, op->forward->address.c_str(), op->forward->bound_port);
        break;
      case GlobalOp::Kind::kKeepAlive:
        if (!op->started) {
          op->started = true;
          rc = ssh_send_ignore(session_, "");
          if (rc == SSH_OK) rc = SSH_AGAIN;
          break;
        }
        // Alive once the server's TCP stack has acknowledged every byte we sent.
        if (!carried_) {
          int unacked = 0;
          if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) {
            rc = SSH_AGAIN;
          } else if (::ioctl(ssh_get_fd(session_), SIOCOUTQ, &unacked) == 0 && unacked > 0) {
            rc = SSH_AGAIN;
          }
        }
        break;
    }
    if (rc == SSH_ERROR) text = LastError(session_);
    if (rc == SSH_AGAIN && Clock::now() < op->deadline) break;
    Result<void> result;
    if (rc == SSH_AGAIN) {
      result = Fail(Error::Of(kErrTimeout, "ssh: keepalive timeout: no answer from the server"));
      if (op->kind != GlobalOp::Kind::kKeepAlive) result = Fail(Error::Of(kErrTimeout, "ssh: timeout waiting for the server"));
    } else if (rc == SSH_ERROR) {
      result = Fail("ssh: " + (text.empty() ? std::string("request failed") : text));
    }
    {
      std::lock_guard lock(mu_);
      if (op->kind == GlobalOp::Kind::kListen && result) forwards_.push_back(op->forward);
      if (op->kind == GlobalOp::Kind::kCancelListen) std::erase(forwards_, op->forward);
      if (op->kind == GlobalOp::Kind::kKeepAlive && !result) {
        dead_ = true;
        dead_error_ = result.error();
      }
      op->result = std::move(result);
      op->done = true;
      cv_.notify_all();
    }
    ops_.pop_front();
    progressed = true;
  }
  return progressed;
}

bool IoLoop::AcceptForwards() {
  std::vector<std::shared_ptr<ForwardState>> forwards;
  {
    std::lock_guard lock(mu_);
    forwards = forwards_;
  }
  if (forwards.empty()) return false;
  bool progressed = false;
  for (;;) {
    int dest_port = 0, origin_port = 0;
    char* origin = nullptr;
    ssh_channel ch = ssh_channel_open_forward_port(session_, 0, &dest_port, &origin, &origin_port);
    if (ch == nullptr) break;
    progressed = true;
    std::string origin_host = origin ? origin : "";
    ssh_string_free_char(origin);
    auto it = std::find_if(forwards.begin(), forwards.end(), [&](const auto& fw) { return fw->bound_port == dest_port; });
    auto pair = StreamSocketPair();
    if (it == forwards.end() || !pair || !SetNonBlocking(pair->first.get())) {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      continue;
    }
    auto st = std::make_shared<ChannelState>();
    st->kind = ChannelState::Kind::kForwarded;
    st->phase = ChannelState::Phase::kRunning;
    st->ch = ch;
    st->io = std::move(pair->first);
    WatchChannel(*st, ch);
    st->open_done = true;
    channels_.push_back(st);
    std::lock_guard lock(mu_);
    if ((*it)->closed) {
      st->cancel = true;
    } else {
      (*it)->ready.push_back(ForwardedConnection{std::move(pair->second), origin_host, origin_port});
    }
    cv_.notify_all();
  }
  return progressed;
}

void IoLoop::Shutdown(const Error& why) {
  for (auto& st : channels_) {
    if (st->phase == ChannelState::Phase::kRunning) {
      FinishChannel(*st, why);
    } else if (st->phase != ChannelState::Phase::kDone) {
      FailOpen(*st, Error::Of(kErrChannelOpen, why.message()));
    }
  }
  channels_.clear();
  {
    std::lock_guard lock(mu_);
    dead_ = true;
    if (!dead_error_) dead_error_ = why;
    for (auto& st : submitted_) {
      st->open_done = st->final_done = true;
      st->open_error = st->final_error = Error::Of(kErrChannelOpen, why.message());
    }
    submitted_.clear();
    for (auto& op : ops_) {
      op->result = Fail(why);
      op->done = true;
    }
    for (auto& op : submitted_ops_) {
      op->result = Fail(why);
      op->done = true;
    }
    ops_.clear();
    submitted_ops_.clear();
    for (auto& fw : forwards_) fw->closed = true;
    cv_.notify_all();
  }
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  ssh_disconnect(session_);
  ssh_free(session_);
  session_ = nullptr;
  // libssh does not close a socket handed to it with SSH_OPTIONS_FD.
  transport_.Reset();
}

}  // namespace qel::sshclient
