// The on-disk forms of the connection and group stores.
//
// "ssh_connections.json": a JSON array of connection objects (two-space indent,
// final newline); "jump_hosts" is always written as text, the secrets in "ENC:"
// form, "has_sudo_password" never. "ssh_groups.json": a JSON array of names.
// Readers take the first JSON value of the file and ignore what follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sshmanager/connection.h"
#include "utils/error.h"

namespace qel::sshmanager {

// Decodes the connections file and decrypts the secrets (a value that cannot be
// decrypted is kept as read). Empty text fails with "EOF"; null is an empty list.
Result<std::vector<SSHConnection>> ParseConnectionsFile(std::string_view text);

// Encrypts the secrets and renders the file; an Encrypt failure is returned.
Result<std::string> RenderConnectionsFile(const std::vector<SSHConnection>& connections);

// Decodes the groups file: a list of names (null gives an empty list).
Result<std::vector<std::string>> ParseGroupsFile(std::string_view text);
std::string RenderGroupsFile(const std::vector<std::string>& groups);

}  // namespace qel::sshmanager
