// Trust on first use of server host keys, kept in an OpenSSH-format known-hosts file.
//
// Every SSH client of the program checks the server's key here right after the key
// exchange and before any authentication: an address seen for the first time is
// recorded, a matching key passes, and a different key (or a key of another type
// while one is already stored) refuses the connection and leaves the file alone.
#pragma once

#include <filesystem>
#include <string>

#include "utils/error.h"

struct ssh_session_struct;

namespace qel::sshclient {

// Raised for a changed host key, so callers can tell it from network failures.
inline constexpr ErrorKind kErrHostKeyChanged{"host key changed"};

// "known_hosts" in the application directory.
Result<std::filesystem::path> DefaultKnownHostsPath();

// Points the session's known-hosts lookups at `path` only (never at ~/.ssh or /etc/ssh).
// Call before ssh_connect; SSH_OPTIONS_HOST/PORT must name the real server.
Result<void> UseKnownHostsFile(ssh_session_struct* session, const std::filesystem::path& path);

// Checks the key the server presented during the completed key exchange. Safe against
// other threads and processes checking the same address at once: the first record wins.
// `address` ("host:port") names the server in the error.
Result<void> VerifyHostKey(ssh_session_struct* session, const std::filesystem::path& path,
                           const std::string& address);

}  // namespace qel::sshclient
