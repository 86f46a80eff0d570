// The process-wide way to borrow the SSH client of an open terminal session, so a
// command run on the same connection needs no dial of its own.
//
// The terminal sessions install one lookup; until then (and in processes without
// terminals) nothing is ever borrowed. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sshclient/client.h"

namespace qel::sshmanager {

// Returns the target client of an open (not closed) terminal session on the
// connection, or null. Must not block for long: called on every command run.
using TerminalClientLookup = std::function<std::shared_ptr<sshclient::SshClient>(int64_t connection_id)>;

// Installs (or, with an empty function, removes) the lookup.
void SetTerminalClientLookup(TerminalClientLookup lookup);

// A borrowed client for the connection, or null. A client that is already closed is
// never handed out. The borrower must not close it: it belongs to its terminal session.
std::shared_ptr<sshclient::SshClient> ActiveTerminalClient(int64_t connection_id);

}  // namespace qel::sshmanager
