// The command line's interactive shell: ties this process's terminal to a remote
// pseudo-terminal on a saved connection until the remote shell ends.
#pragma once

#include <cstdint>

#include "sshmanager/ssh_manager.h"
#include "utils/error.h"

namespace qel::sshmanager {

// Dials the connection (BuildSSHClientChain), switches standard input to raw mode,
// asks for an "xterm-256color" terminal of the console's size (80x24 when unknown),
// starts the login shell and relays standard input, output and error; window size
// changes (SIGWINCH) are passed on. When the shell ends it writes
// "\r\n[connection closed]\n" to standard error and returns no error, whatever the
// shell's exit status. The terminal mode is restored on every way out. Standard input
// that is not a terminal fails with "failed to set raw terminal: ...".
// Call from the main thread of a command-line process: it installs a SIGWINCH handler
// for its duration.
Result<void> ConnectInteractive(const SSHManager& manager, int64_t connection_id);

}  // namespace qel::sshmanager
