// Connection tests: can a server be reached and logged into with given settings?
//
// A test dials (through jump hosts where there are any), runs nothing, closes every
// client it opened and reports true, or fails with an error (never false without
// one). The only lasting effect is a first record in the known-hosts file.
// Connect limits: 5 s per hop, 10 s in the login-user test with jump hosts; each
// handshake is bounded as well. The two guarded tests give up after 30 s
// ("connection test timed out after 30 seconds") while their dial finishes in the
// background; the manager must outlive that (it lives as long as the application).
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sshmanager/ssh_manager.h"
#include "utils/error.h"

namespace qel::sshmanager {

// Login user `user_id` on host:port, no jump hosts. `username` is not used: the login
// user's own user name is.
Result<bool> TestSSHConnection(const SSHManager& manager, const std::string& host, int64_t port, int64_t user_id,
                               const std::string& username);

// Inline credentials ("password" or "key"; the key must be unencrypted), no jump hosts.
Result<bool> TestSSHConnectionWithAuth(const SSHManager& manager, const std::string& host, int64_t port,
                                       const std::string& username, const std::string& auth_method,
                                       const std::string& password, const std::string& private_key);

// Inline credentials through saved jump hosts (guarded).
Result<bool> TestSSHConnectionWithAuthAndJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                               const std::string& username, const std::string& auth_method,
                                               const std::string& password, const std::string& private_key,
                                               const std::vector<int64_t>& jump_host_ids);

// Login user through saved jump hosts (guarded).
Result<bool> TestSSHConnectionWithTempJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                            int64_t user_id, const std::string& username,
                                            const std::vector<int64_t>& jump_host_ids);

// A saved connection by id, with its own jump hosts.
Result<bool> TestSSHConnectionWithJumps(const SSHManager& manager, int64_t connection_id);

}  // namespace qel::sshmanager
