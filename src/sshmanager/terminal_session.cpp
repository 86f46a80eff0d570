#include "sshmanager/terminal_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "sshmanager/client_chain.h"
#include "sshmanager/terminal_clients.h"
#include "sshmanager/terminal_memory.h"
#include "sshmanager/terminal_output.h"
#include "sshmanager/terminal_probe.h"
#include "utils/logging.h"
#include "utils/random.h"
#include "utils/utf8.h"

namespace qel::sshmanager {

namespace {

constexpr size_t kStdoutReadBytes = 32768;
constexpr size_t kStderrReadBytes = 4096;
constexpr size_t kOutputQueueChunks = 64;
constexpr size_t kBatchThresholdBytes = 8192;
// Window sizes beyond this are not terminals but garbage from the caller.
constexpr int64_t kMaxTerminalDimension = 65535;

Result<void> CheckDimensions(int64_t columns, int64_t rows) {
  if (columns < 0 || rows < 0 || columns > kMaxTerminalDimension || rows > kMaxTerminalDimension) {
    return Fail(Error::Of(kErrInvalidArgument,
                          "invalid terminal size " + std::to_string(columns) + "x" + std::to_string(rows)));
  }
  return {};
}

}  // namespace

// One open shell. Owns its channel and clients; its threads are joined by the close
// sequence, except the one that runs it (the consumer, when the shell ended), which
// is left to end by itself.
class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  TerminalSession(std::string id, int64_t connection_id, ChainDial chain, std::unique_ptr<sshclient::Channel> channel)
      : id_(std::move(id)), connection_id_(connection_id), chain_(std::move(chain)), channel_(std::move(channel)) {}

  ~TerminalSession() { JoinWorkers(); }

  const std::string& ID() const { return id_; }
  int64_t GetConnectionID() const { return connection_id_; }
  const ClientPtr& client() const { return chain_.target; }
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  void Start(OutputHandler on_output, CloseCallback on_close) {
    on_output_ = std::move(on_output);
    // Each thread holds the session, so whichever drops the last reference (the
    // consumer after closing its own session, typically) destroys it at its very end.
    auto self = shared_from_this();
    probe_ = std::jthread([self](std::stop_token stop) {
      std::string info = ProbeSystemInfo(*self->chain_.target, stop);
      if (info.empty()) return;
      std::lock_guard lock(self->buf_mu_);
      self->system_info_ = std::move(info);
    });
    stdout_reader_ = std::jthread([self] { self->ReadStdout(); });
    consumer_ = std::jthread([self, on_close = std::move(on_close)] { self->Consume(on_close); });
    stderr_reader_ = std::jthread([self] { self->ReadStderr(); });
  }

  std::vector<std::string> GetRecentOutput(int64_t count) const {
    std::lock_guard lock(buf_mu_);
    return ring_.Recent(count);
  }

  void TrackCommand(std::string_view command) {
    std::lock_guard lock(cmd_mu_);
    int64_t line;
    {
      std::lock_guard buf_lock(buf_mu_);
      line = ring_.Position();
    }
    commands_.Track(command, line);
  }

  std::string FindCommandAtLine(int64_t line) const {
    std::lock_guard lock(cmd_mu_);
    return commands_.FindAtLine(line);
  }

  std::string GetSystemInfo() const {
    std::lock_guard lock(buf_mu_);
    return system_info_;
  }

  Result<void> Write(std::string_view text) {
    // Writers queue on their own lock, so one paste is never interleaved with a
    // keystroke, while a write that waits for the server's window holds nothing the
    // close sequence or a resize needs: closing makes the socket fail the send.
    std::lock_guard write_lock(write_mu_);
    if (IsClosed()) return Fail("terminal session is closed");
    while (!text.empty()) {
      ssize_t n = ::send(channel_->io_fd(), text.data(), text.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Error::FromErrno("write", errno));
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> Resize(int64_t columns, int64_t rows) {
    std::lock_guard lock(mu_);
    if (IsClosed()) return {};
    return channel_->Resize(static_cast<int>(columns), static_cast<int>(rows));
  }

  // The close sequence; later calls do nothing.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    ::shutdown(channel_->io_fd(), SHUT_WR);
    channel_->Close();
    probe_.request_stop();
    chain_.Close();
    QEL_LOG("Terminal session {} closed", id_);
  }

  // Waits for every thread but the calling one, which is about to end anyway.
  void JoinWorkers() {
    for (std::jthread* worker : {&probe_, &stdout_reader_, &stderr_reader_, &consumer_}) {
      if (!worker->joinable()) continue;
      if (worker->get_id() == std::this_thread::get_id()) {
        worker->detach();
      } else {
        worker->join();
      }
    }
  }

 private:
  void StoreOutput(std::string_view text) {
    std::lock_guard lock(buf_mu_);
    ring_.Store(text);
  }

  void ReadStdout() {
    std::string buf(kStdoutReadBytes, '\0');
    while (true) {
      ssize_t n = ::read(channel_->io_fd(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (!queue_.Push({std::string(buf.data(), static_cast<size_t>(n)), std::nullopt})) return;
        continue;
      }
      queue_.Push({{}, n == 0 ? Error::Msg("EOF") : Error::FromErrno("read", errno)});
      return;
    }
  }

  void ReadStderr() {
    char buf[kStderrReadBytes];
    // Standard error is passed on read by read; a character split between reads is
    // held back until its end arrives so the page never sees half of it.
    std::string pending;
    while (true) {
      ssize_t n = ::read(channel_->err_fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      const size_t ready = pending.size() - utils::IncompleteTailLength(pending);
      if (ready == 0) continue;
      Deliver(std::string_view(pending.data(), ready));
      pending.erase(0, ready);
    }
    if (!pending.empty()) Deliver(pending);
  }

  // Output for the page; kept in the ring while the session is registered.
  void Deliver(std::string_view text);

  void Consume(const CloseCallback& on_close) {
    RunOutputBatcher(queue_, kBatchThresholdBytes, [this](std::string_view batch) { Deliver(batch); });
    queue_.Close();
    on_output_(id_, kTerminalCloseText);
    if (on_close) on_close(id_);
    CloseTerminalSession(id_);
  }

  const std::string id_;
  const int64_t connection_id_;
  ChainDial chain_;
  const std::unique_ptr<sshclient::Channel> channel_;
  OutputHandler on_output_;
  OutputQueue queue_{kOutputQueueChunks};

  std::mutex mu_;  // the close sequence and window changes
  std::mutex write_mu_;
  std::atomic<bool> closed_{false};

  mutable std::mutex buf_mu_;
  OutputRing ring_;
  std::string system_info_;

  mutable std::mutex cmd_mu_;  // taken before buf_mu_, never after
  CommandHistory commands_;

  std::jthread probe_;
  std::jthread stdout_reader_;
  std::jthread consumer_;
  std::jthread stderr_reader_;
};

namespace {

using SessionPtr = std::shared_ptr<TerminalSession>;

// terminalSessions: the process-wide registry. The lock is never held while a
// session's own locks are taken, except by the client lookup (which reads an atomic).
class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = [] {
      auto* r = new Registry();  // never destroyed: threads of closing sessions may still look up at exit
      SetTerminalClientLookup([r](int64_t connection_id) { return r->ClientFor(connection_id); });
      return r;
    }();
    return *registry;
  }

  void Insert(const SessionPtr& session) {
    std::unique_lock lock(mu_);
    sessions_.emplace(session->ID(), session);
  }

  SessionPtr Find(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // Unregisters the session for its close sequence; whoever gets it calls Closed()
  // once that sequence has ended.
  SessionPtr TakeForClosing(const std::string& id) {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    SessionPtr session = std::move(it->second);
    sessions_.erase(it);
    ++closing_;
    return session;
  }

  void Closed() {
    {
      std::unique_lock lock(mu_);
      --closing_;
    }
    closed_.notify_all();
  }

  // Waits until no session is in its close sequence, including those closing on their
  // own threads after their shell ended.
  void WaitForCloses() {
    std::unique_lock lock(mu_);
    closed_.wait(lock, [&] { return closing_ == 0; });
  }

  std::vector<std::string> Ids() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) ids.push_back(id);
    return ids;
  }

  ClientPtr ClientFor(int64_t connection_id) const {
    std::shared_lock lock(mu_);
    for (const auto& [id, session] : sessions_) {
      if (session->GetConnectionID() == connection_id && !session->IsClosed()) return session->client();
    }
    return nullptr;
  }

 private:
  mutable std::shared_mutex mu_;
  std::condition_variable_any closed_;
  std::unordered_map<std::string, SessionPtr> sessions_;
  int closing_ = 0;
};

SessionPtr FindSession(const std::string& id) { return Registry::Get().Find(id); }

Error WrapChannelError(const Error& error) {
  if (error.Is(sshclient::kErrPtyRequest)) return Error::Wrap("failed to request PTY", error);
  if (error.Is(sshclient::kErrChannelRequest)) return Error::Wrap("failed to start shell", error);
  return Error::Wrap("failed to open SSH session", error);
}

}  // namespace

void TerminalSession::Deliver(std::string_view text) {
  if (Registry::Get().Find(id_)) StoreOutput(text);
  on_output_(id_, text);
}

Result<std::string> OpenTerminalSession(const SSHManager& manager, int64_t connection_id, int64_t columns,
                                        int64_t rows, OutputHandler on_output, CloseCallback on_close) {
  QEL_TRY(CheckDimensions(columns, rows));
  ChainDial chain = QEL_TRY(DialStoredConnection(manager, connection_id));
  sshclient::PtyOptions pty;
  pty.term = "xterm-256color";
  pty.cols = columns < 20 ? 80 : static_cast<int>(columns);
  pty.rows = rows < 5 ? 24 : static_cast<int>(rows);
  auto channel = chain.target->StartShell(pty);
  if (!channel) {
    chain.Close();
    return Fail(WrapChannelError(channel.error()));
  }
  auto session = std::make_shared<TerminalSession>(utils::NewUUID(), connection_id, std::move(chain),
                                                   std::move(*channel));
  Registry::Get().Insert(session);
  session->Start(std::move(on_output), std::move(on_close));
  QEL_LOG("Terminal session {} opened for connection {}", session->ID(), connection_id);
  return session->ID();
}

Result<void> WriteToTerminal(const std::string& session_id, std::string_view text) {
  auto session = FindSession(session_id);
  if (!session) return Fail(Error::Of(kErrNotFound, "terminal session not found: " + session_id));
  return session->Write(text);
}

Result<void> ResizeTerminal(const std::string& session_id, int64_t columns, int64_t rows) {
  QEL_TRY(CheckDimensions(columns, rows));
  auto session = FindSession(session_id);
  if (!session) return Fail(Error::Of(kErrNotFound, "terminal session not found: " + session_id));
  return session->Resize(columns, rows);
}

void CloseTerminalSession(const std::string& session_id) {
  auto session = Registry::Get().TakeForClosing(session_id);
  if (!session) return;
  session->Close();
  session->JoinWorkers();
  Registry::Get().Closed();
}

void CloseAllTerminalSessions() {
  for (const auto& id : Registry::Get().Ids()) CloseTerminalSession(id);
  Registry::Get().WaitForCloses();
}

std::optional<int64_t> GetTerminalConnectionID(const std::string& session_id) {
  auto session = FindSession(session_id);
  if (!session) return std::nullopt;
  return session->GetConnectionID();
}

std::vector<std::string> GetTerminalRecentOutput(const std::string& session_id, int64_t count) {
  auto session = FindSession(session_id);
  return session ? session->GetRecentOutput(count) : std::vector<std::string>{};
}

void TrackTerminalCommand(const std::string& session_id, std::string_view command) {
  if (auto session = FindSession(session_id)) session->TrackCommand(command);
}

std::string FindTerminalCommandAtLine(const std::string& session_id, int64_t line) {
  auto session = FindSession(session_id);
  return session ? session->FindCommandAtLine(line) : std::string();
}

std::string GetTerminalSystemInfo(const std::string& session_id) {
  auto session = FindSession(session_id);
  return session ? session->GetSystemInfo() : std::string();
}

}  // namespace qel::sshmanager
