/*
 * Keeps server host keys on a trust-on-first-use basis in one file. UseKnownHostsFile points a
 * session's lookups at that file. VerifyHostKey then checks the exchanged key under a process
 * mutex plus an exclusive file lock, records unknown keys and refuses changed ones. The lock
 * covers both the lookup and the write, so two concurrent first connections to one address cannot
 * both record a key.
 */
#include "sshclient/known_hosts.h"

#include <libssh/libssh.h>

#include <mutex>

#include <fmt/format.h>

#include "utils/file_lock.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::sshclient {
namespace {

// flock is per open file description, so threads of this process also need a mutex.
std::mutex g_known_hosts_mu;

}  // namespace

Result<std::filesystem::path> DefaultKnownHostsPath() {
  // QEL_TRY returns early with the config-dir error, so no path is built when that directory
  // cannot be found.
  auto dir = QEL_TRY(utils::GetConfigDir());
  return dir / "known_hosts";
}

Result<void> UseKnownHostsFile(ssh_session_struct* session, const std::filesystem::path& path) {
  const std::string p = path.string();
  // Both options: libssh also consults a system-wide file unless told otherwise.
  if (ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, p.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, p.c_str()) != SSH_OK) {
    return Fail(fmt::format("ssh: cannot use known hosts file {}: {}", p, ssh_get_error(session)));
  }
  return {};
}

Result<void> VerifyHostKey(ssh_session_struct* session, const std::filesystem::path& path,
                           const std::string& address) {
  std::lock_guard guard(g_known_hosts_mu);
  // The lock sits in a sibling file: a path ending in known_hosts locks known_hosts.lock.
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = utils::FileLock::Acquire(lock_path, utils::FileLock::Mode::kExclusive);
  if (!lock) return Fail(Error::Wrap("ssh: cannot lock known hosts file", lock.error()));

  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      QEL_LOG("WARNING: host key for {} has changed; connection refused", address);
      return Fail(Error::Of(
          kErrHostKeyChanged,
          fmt::format("ssh: host key for {} has changed (it differs from the key recorded in {}); "
                      "refusing to connect: possible man-in-the-middle attack",
                      address, path.string())));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      // An address with no entry, or a file that does not exist yet, gets the presented key
      // written.
      if (ssh_session_update_known_hosts(session) != SSH_OK) {
        return Fail(fmt::format("ssh: cannot record host key of {}: {}", address, ssh_get_error(session)));
      }
      QEL_LOG("Recorded host key of {} in {}", address, path.string());
      return {};
    // Errors, and any result not listed here, fall through to the generic failure below.
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return Fail(fmt::format("ssh: cannot check host key of {}: {}", address, ssh_get_error(session)));
}

}  // namespace qel::sshclient
