/*
 * Runs one command on a saved connection. ChooseClient fills a ClientLease with either a borrowed
 * terminal client or a freshly dialed chain. ExecCommand joins the caller's stop token and an
 * optional DeadlineTimer into one stop_source, whose token goes to Run, and then maps the outcome
 * to a CommandResult or an error. The lease's destructor closes an owned chain whichever way
 * ExecCommand returns.
 */
#include "sshmanager/remote_command.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sshmanager/client_chain.h"
#include "sshmanager/terminal_clients.h"

namespace qel::sshmanager {
namespace {

// The client a run uses: a borrowed one stays open, an owned chain is closed at the end.
struct ClientLease {
  ChainDial chain;
  ClientPtr client;
  bool owned = false;

  // A borrowed client leaves owned false, so the terminal session keeps its client open after the
  // run.
  ~ClientLease() {
    if (owned) chain.Close();
  }
};

Result<void> ChooseClient(const SSHManager& manager, int64_t connection_id, ClientReuse reuse, ClientLease& lease) {
  if (reuse == ClientReuse::kBorrowTerminal) {
    // Without an active terminal client the borrow falls through to dialing, so kBorrowTerminal
    // never fails just because no session is open.
    if (auto borrowed = ActiveTerminalClient(connection_id)) {
      lease.client = std::move(borrowed);
      return {};
    }
  }
  lease.chain = QEL_TRY(DialStoredConnection(manager, connection_id));
  lease.owned = true;
  lease.client = lease.chain.target;
  return {};
}

// Fires `source` when the deadline passes, unless dismissed first.
class DeadlineTimer {
 public:
  DeadlineTimer(std::chrono::steady_clock::time_point deadline, std::stop_source source)
      : thread_([this, deadline, source](std::stop_token dismissed) mutable {
          std::unique_lock lock(mu_);
          // The predicate is never true, so wait_until returns false only when the deadline passes
          // or the jthread's own stop is requested. stop_requested tells the two apart, and only
          // the deadline fires the shared source.
          if (!cv_.wait_until(lock, dismissed, deadline, [] { return false; }) && !dismissed.stop_requested()) {
            fired_ = true;
            // The lock is dropped before request_stop, which runs the stop callbacks on this
            // thread.
            lock.unlock();
            source.request_stop();
          }
        }) {}

  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;
  std::jthread thread_;  // last: joined before the members it uses go away
};

}  // namespace

utils::Json ToJson(const CommandResult& result) {
  utils::Json json = utils::Json::object();
  json["exit_code"] = result.ExitCode;
  json["stdout"] = result.Stdout;
  json["stderr"] = result.Stderr;
  return json;
}

Result<CommandResult> ExecCommand(const CommandContext& context, const SSHManager& manager, int64_t connection_id,
                                  const std::string& command, ClientReuse reuse,
                                  const std::optional<std::string>& input) {
  ClientLease lease;
  QEL_TRY(ChooseClient(manager, connection_id, reuse, lease));

  std::stop_source run_stop;
  // If the caller's token is already stopped, this callback runs at once and Run starts with a
  // stopped token; a default token never triggers it.
  std::stop_callback forward(context.stop, [&] { run_stop.request_stop(); });
  std::optional<DeadlineTimer> timer;
  if (context.deadline) timer.emplace(*context.deadline, run_stop);

  sshclient::RunOptions options;
  options.stdin_text = input;
  auto out = lease.client->Run(command, options, run_stop.get_token());
  // Any stop, even one that arrives after Run has produced output, discards that output and turns
  // the run into an error.
  if (run_stop.stop_requested()) {
    if (timer && timer->fired()) return Fail(Error::Of(kErrTimeout, "context deadline exceeded"));
    return Fail(Error::Of(kErrCancelled, "context canceled"));
  }
  if (!out) {
    if (out.error().Is(sshclient::kErrChannelOpen)) return Fail(Error::Wrap("failed to open session", out.error()));
    return Fail(Error::Wrap("command execution failed", out.error()));
  }
  return CommandResult{out->status.ExitCode(), std::move(out->stdout_text), std::move(out->stderr_text)};
}

Result<CommandResult> RunCommand(const SSHManager& manager, int64_t connection_id, const std::string& command) {
  return ExecCommand({}, manager, connection_id, command, ClientReuse::kFreshChain);
}

Result<CommandResult> RunCommandReusingSession(const SSHManager& manager, int64_t connection_id,
                                               const std::string& command) {
  return ExecCommand({}, manager, connection_id, command, ClientReuse::kBorrowTerminal);
}

Result<CommandResult> RunCommandContext(const CommandContext& context, const SSHManager& manager,
                                        int64_t connection_id, const std::string& command) {
  return ExecCommand(context, manager, connection_id, command, ClientReuse::kBorrowTerminal);
}

Result<CommandResult> RunCommandWithInput(const SSHManager& manager, int64_t connection_id,
                                          const std::string& command, const std::string& input) {
  return ExecCommand({}, manager, connection_id, command, ClientReuse::kFreshChain, input);
}

}  // namespace qel::sshmanager
