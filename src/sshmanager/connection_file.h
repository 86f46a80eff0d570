// The on-disk forms of the connection and group stores.
//
// "ssh_connections.json": a JSON array of connection objects (two-space indent,
// final newline); "jump_hosts" is always written as text, the secrets in "ENC:"
// form, "has_sudo_password" never. "ssh_groups.json": a JSON array of names.
// Readers take the first JSON value of the file and ignore what follows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sshmanager/connection.h"
#include "utils/error.h"

namespace qel::sshmanager {

// The "ENC:" forms of secrets already made or read, so that writing a store of
// thousands of connections does not encrypt every unchanged secret again. An
// entry is reused only while the plain value it was made from is unchanged.
// Not thread-safe: owned by one store and used under its lock.
class SealedSecrets {
 public:
  enum Field { kPassword, kPrivateKey, kSudoPassword, kFieldCount };

  // The stored form of `plain` for this record and field.
  Result<std::string> Seal(int64_t id, Field field, const std::string& plain);
  void Remember(int64_t id, Field field, std::string plain, std::string sealed);
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string plain;
    std::string sealed;
  };
  std::unordered_map<int64_t, std::array<Entry, kFieldCount>> entries_;
};

// Decodes the connections file and decrypts the secrets (a value that cannot be
// decrypted is kept as read), remembering their sealed forms in `sealed` when
// given. Empty text fails with "EOF"; null is an empty list.
Result<std::vector<SSHConnection>> ParseConnectionsFile(std::string_view text, SealedSecrets* sealed = nullptr);

// Encrypts the secrets (reusing `sealed` when given) and renders the file; an
// Encrypt failure is returned.
Result<std::string> RenderConnectionsFile(const std::vector<SSHConnection>& connections,
                                          SealedSecrets* sealed = nullptr);

// Decodes the groups file: a list of names (null gives an empty list).
Result<std::vector<std::string>> ParseGroupsFile(std::string_view text);
std::string RenderGroupsFile(const std::vector<std::string>& groups);

}  // namespace qel::sshmanager
