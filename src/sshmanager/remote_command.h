// Running one remote command on a saved connection and collecting its result.
//
// Each run dials the connection (BuildSSHClientChain) and closes the chain at its
// end, or, where the variant says so, borrows the client of an open terminal session
// on the same connection (terminal_clients.h) and closes nothing but its own channel.
// A command that ran to its end is a result whatever its exit status; errors come
// without a result. Each output stream is kept up to 64 MiB; beyond that the text
// ends with sshclient::kTruncationMark. Thread-safe: any number of runs at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "sshmanager/ssh_manager.h"
#include "utils/error.h"
#include "utils/json.h"

namespace qel::sshmanager {

struct CommandResult {
  int64_t ExitCode = 0;  // 128 + signal number for a command ended by a common signal
  std::string Stdout;
  std::string Stderr;

  bool operator==(const CommandResult&) const = default;
};

// {"exit_code", "stdout", "stderr"} in that order.
utils::Json ToJson(const CommandResult& result);

// How a run may be ended early: by `stop` ("context canceled", kErrCancelled) or
// when `deadline` passes ("context deadline exceeded", kErrTimeout). Either way the
// call returns only after the remote channel is closed; output so far is discarded.
struct CommandContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static CommandContext WithTimeout(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
    return {std::move(stop), std::chrono::steady_clock::now() + timeout};
  }
};

// Always on a fresh chain; no cancellation.
Result<CommandResult> RunCommand(const SSHManager& manager, int64_t connection_id, const std::string& command);
// Borrows an open terminal's client when there is one.
Result<CommandResult> RunCommandReusingSession(const SSHManager& manager, int64_t connection_id,
                                               const std::string& command);
// Borrows when possible; ends early as `context` says.
Result<CommandResult> RunCommandContext(const CommandContext& context, const SSHManager& manager,
                                        int64_t connection_id, const std::string& command);
// Fresh chain; `input` is the command's standard input, which ends after it (sudo
// passwords travel this way, never inside the command text).
Result<CommandResult> RunCommandWithInput(const SSHManager& manager, int64_t connection_id,
                                          const std::string& command, const std::string& input);

enum class ClientReuse { kFreshChain, kBorrowTerminal };

// The common form behind the four above.
Result<CommandResult> ExecCommand(const CommandContext& context, const SSHManager& manager, int64_t connection_id,
                                  const std::string& command, ClientReuse reuse,
                                  const std::optional<std::string>& input = std::nullopt);

}  // namespace qel::sshmanager
