// Small helpers around libssh's process- and thread-wide state.
#pragma once

#include <string>

struct ssh_session_struct;

namespace qel::sshclient {

// ssh_init once per process, and libssh's log (its level and callback are
// thread-local in 0.10) routed into our log for the calling thread. Call on every
// thread before it uses libssh.
void PrepareLibsshThread();

// A copy of ssh_get_error: the text lives in the session and the next failure overwrites it.
std::string LastError(ssh_session_struct* session);

}  // namespace qel::sshclient
