#include "sshclient/libssh_util.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/rand.h>

#include <mutex>

#include "utils/logging.h"

namespace qel::sshclient {
namespace {

void LogFromLibssh(int /*priority*/, const char* function, const char* message, void* /*userdata*/) {
  QEL_LOG("[libssh] {}: {}", function ? function : "", message ? message : "");
}

}  // namespace

void PrepareLibsshThread() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
  // libssh's own warnings are chatty about routine events (a missing known-hosts file
  // before the first record, probes for forwarded channels); every failure we act on
  // is reported through ssh_get_error instead. The callback stays for debugging runs
  // that raise the level.
  ssh_set_log_level(SSH_LOG_NOLOG);
  ssh_set_log_callback(LogFromLibssh);
}

void PrimeRandomGenerator() {
  thread_local bool primed = false;
  if (primed) return;
  unsigned char scratch[16];
  primed = RAND_bytes(scratch, sizeof scratch) == 1;
}

std::string LastError(ssh_session_struct* session) {
  const char* text = ssh_get_error(session);
  return text ? std::string(text) : std::string();
}

}  // namespace qel::sshclient
