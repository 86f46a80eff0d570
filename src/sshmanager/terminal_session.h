// Interactive terminal sessions: one login shell with a pseudo-terminal on a saved
// connection, whose output flows to the page as events and whose recent output and
// commands are kept for the AI assistant.
//
// Open sessions live in one process-wide registry keyed by session id (a random
// UUID). A session is registered from the end of a successful open until its first
// close; while registered, remote commands on the same connection may borrow its
// SSH client (terminal_clients.h).
//
// Per session, background threads read standard output (32 KiB reads into a queue
// of 64), batch it into page texts (flushed when the queue runs empty or 8 KiB are
// collected, never inside a UTF-8 character) and, when the output ends, send the
// close text, call the close callback and run the close sequence; another reads
// standard error (passed on unbatched) and a short-lived one probes the server.
//
// Thread-safety: every function may be called from any thread. The output handler
// is called from two threads (batched standard output and standard error) and may
// run concurrently for one session; each stream keeps its order. No lock of ours is
// held while the handler or the close callback runs, so they may call back in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshmanager/ssh_manager.h"
#include "utils/error.h"

namespace qel::sshmanager {

// Called for every piece of output: a flushed batch of standard output, a read of
// standard error, and last the close text.
using OutputHandler = std::function<void(const std::string& session_id, std::string_view text)>;
// Called once when the session's output has ended, after the close text.
using CloseCallback = std::function<void(const std::string& session_id)>;

// The red notice sent as the last output of every session.
inline constexpr std::string_view kTerminalCloseText = "\r\n\x1b[31m[Connection closed]\x1b[0m\r\n";

// Dials the connection (with its jump hosts), asks for an "xterm-256color" terminal
// (80 columns when fewer than 20 are asked, 24 rows when fewer than 5) and starts the
// login shell. Returns the session id once the shell runs. Failures close whatever
// was opened: "connection not found: <cause>", the dialer's error unchanged (with its
// "ERR_..." prefix), "failed to open SSH session: <cause>", "failed to request PTY:
// <cause>", "failed to start shell: <cause>".
Result<std::string> OpenTerminalSession(const SSHManager& manager, int64_t connection_id, int64_t columns,
                                        int64_t rows, OutputHandler on_output, CloseCallback on_close = {});

// Hands the bytes to the shell's input unchanged. "terminal session not found: <id>",
// "terminal session is closed", or the write's failure. A write that waits for the
// server never holds a lock that output, resizing or closing needs.
Result<void> WriteToTerminal(const std::string& session_id, std::string_view text);

// Sends a window change of the given size. A closed session is ignored silently.
Result<void> ResizeTerminal(const std::string& session_id, int64_t columns, int64_t rows);

// Unregisters the session, closes its input, channel, target client and jump clients
// (first hop first) and waits for its threads. The close text and the close callback
// still reach the page. Closing an id that is not registered does nothing.
void CloseTerminalSession(const std::string& session_id);

// Closes every open session and waits for those closing on their own; for shutdown.
void CloseAllTerminalSessions();

// Lookups: an id that is not registered gives the empty result.
std::optional<int64_t> GetTerminalConnectionID(const std::string& session_id);
// The last `count` output entries (lines), oldest first; at most 500.
std::vector<std::string> GetTerminalRecentOutput(const std::string& session_id, int64_t count);
// Remembers a command the user entered, tied to the current output line.
void TrackTerminalCommand(const std::string& session_id, std::string_view command);
// The command running at absolute output line `line` (negative: the latest).
std::string FindTerminalCommandAtLine(const std::string& session_id, int64_t line);
// The server summary probed at open; empty until it finished, and when it failed.
std::string GetTerminalSystemInfo(const std::string& session_id);

}  // namespace qel::sshmanager
