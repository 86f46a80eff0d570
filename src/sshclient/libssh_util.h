// Small helpers around libssh's process- and thread-wide state.
#pragma once

#include <string>

struct ssh_session_struct;

namespace qel::sshclient {

// ssh_init once per process, and libssh's log (its level and callback are
// thread-local in 0.10) routed into our log for the calling thread. Call on every
// thread before it uses libssh.
void PrepareLibsshThread();

// The first use of the random generator in a process costs milliseconds (seeding),
// the first in a thread a fraction of one. Dials call this while the server is still
// preparing its greeting, so the key exchange that follows does not pay it.
void PrimeRandomGenerator();

// A copy of ssh_get_error: the text lives in the session and the next failure overwrites it.
std::string LastError(ssh_session_struct* session);

}  // namespace qel::sshclient
