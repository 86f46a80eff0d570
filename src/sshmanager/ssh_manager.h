// SSHManager: the store of saved SSH connections ("ssh_connections.json") and of
// connection group names ("ssh_groups.json"), both in the data folder.
//
// Records are handed out as copies with their secrets (password, private key,
// sudo password) in plain text; the files keep them in "ENC:" form. Values that
// cannot be decrypted (another user's data) are kept exactly as read.
//
// Thread-safe: one reader-writer lock guards both lists and the next id. Lookups
// hold it shared and return copies; changes hold it exclusively for their whole
// run, file writes included. Before a change each file is re-read under an
// exclusive file lock when another process (the command line, qel-tui) changed it,
// so no process loses another's records; a file that cannot be parsed is never
// overwritten (the change fails).
//
// The login-user and key stores are shared, not owned: they must outlive this one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "keymanager/key_manager.h"
#include "sshmanager/connection.h"
#include "sshmanager/connection_file.h"
#include "usermanager/user.h"
#include "usermanager/user_manager.h"
#include "utils/error.h"
#include "utils/store_file.h"

namespace qel::sshmanager {

// The group that cannot be deleted or renamed and that receives the connections
// of a deleted group.
inline constexpr std::string_view kDefaultGroup = "default";

class SSHManager {
 public:
  // Opens both files. A missing connections file is an empty store; one that
  // cannot be read or parsed (an empty one included: "EOF") fails with
  // "failed to load SSH connections: <cause>". A missing or unparsable groups file
  // never fails opening: the list becomes {"default"} (an unparsable file is first
  // moved aside to "ssh_groups.json.corrupt" so nothing is lost).
  static Result<std::unique_ptr<SSHManager>> Open(usermanager::UserManager& users,
                                                  keymanager::KeyManager& keys);

  // Reads the connections file again (the group list is kept). On failure (a
  // missing file included) the list stays empty and the next id unchanged.
  Result<void> Reload();

  // Copies in stored order; only these carry HasSudoPassword.
  std::vector<SSHConnection> GetAllConnections() const;
  // "SSH connection not found" when absent.
  Result<SSHConnection> GetConnectionByID(int64_t id) const;

  // Refuses a name another connection has ("connection name already exists").
  // The group stays empty.
  Result<SSHConnection> CreateConnection(const std::string& name, const std::string& host, int64_t port,
                                         int64_t user_id, const std::string& username,
                                         const std::string& status, const std::vector<int64_t>& jump_host_ids,
                                         const std::string& sudo_password);
  // As CreateConnection with the connection's own credentials; an empty group
  // becomes "default".
  Result<SSHConnection> CreateConnectionWithAuth(
      const std::string& name, const std::string& host, int64_t port, int64_t user_id,
      const std::string& username, const std::string& status, const std::vector<int64_t>& jump_host_ids,
      const std::string& sudo_password, const std::string& auth_method, const std::string& password,
      const std::string& private_key, const std::string& group);
  // Import path: the jump hosts text is kept as given; a taken name fails with
  // "connection name '<name>' already exists".
  Result<SSHConnection> CreateConnectionWithExistingData(const std::string& name, const std::string& host,
                                                         int64_t port, int64_t user_id,
                                                         const std::string& username,
                                                         const std::string& status,
                                                         const std::string& jump_hosts);

  // Replaces the plain fields; an empty sudo password keeps the stored one. Refuses
  // a name another connection has.
  Result<void> UpdateConnection(int64_t id, const std::string& name, const std::string& host, int64_t port,
                                int64_t user_id, const std::string& username, const std::string& status,
                                const std::vector<int64_t>& jump_host_ids, const std::string& sudo_password);
  // Replaces credentials too (empty values clear them); an empty sudo password
  // keeps the stored one; an empty group becomes "default". Names are not compared.
  Result<void> UpdateConnectionWithAuth(int64_t id, const std::string& name, const std::string& host,
                                        int64_t port, int64_t user_id, const std::string& username,
                                        const std::string& status, const std::vector<int64_t>& jump_host_ids,
                                        const std::string& sudo_password, const std::string& auth_method,
                                        const std::string& password, const std::string& private_key,
                                        const std::string& group);
  // Other records that name the deleted id (jump hosts, tunnels, tasks) keep it.
  Result<void> DeleteConnection(int64_t id);
  // A copy named by GenerateCopyName, with every field but id, name and time.
  Result<SSHConnection> CopyConnection(int64_t id);

  std::vector<std::string> GetGroups() const;
  Result<void> CreateGroup(const std::string& name);
  // Moves the group's connections to "default".
  Result<void> DeleteGroup(const std::string& name);
  // Keeps the list position and moves the group's connections to the new name.
  Result<void> RenameGroup(const std::string& old_name, const std::string& new_name);

  // The login user of a connection, straight from the login-user store.
  Result<usermanager::User> GetUserByID(int64_t user_id) const;

  usermanager::UserManager& UserStore() const { return users_; }
  keymanager::KeyManager& KeyStore() const { return keys_; }

 private:
  SSHManager(usermanager::UserManager& users, keymanager::KeyManager& keys,
             std::filesystem::path connections_path, std::filesystem::path groups_path);

  Result<void> LoadConnections(const std::optional<std::string>& content, bool keep_higher_next_id);
  Result<void> LoadGroups(const std::optional<std::string>& content);
  void OpenGroups();
  utils::StoreChangeResult CommitConnections(const std::function<Result<void>()>& change);
  utils::StoreChangeResult CommitGroups(const std::function<Result<void>()>& change);
  Result<std::string> SerializeConnections();
  std::string SerializeGroups() const;
  int64_t FindIndex(int64_t id) const;
  bool NameTaken(const std::string& name, int64_t except_index) const;
  // Appends `connection` with the next id and returns the stored copy.
  SSHConnection Append(SSHConnection connection);
  Result<SSHConnection> AddConnection(SSHConnection connection, bool log_failures,
                                      const std::string& name_taken_error);
  void MoveGroupConnections(const std::string& from, const std::string& to);

  usermanager::UserManager& users_;
  keymanager::KeyManager& keys_;
  mutable std::shared_mutex mu_;
  std::vector<SSHConnection> connections_;
  std::vector<std::string> groups_;
  SealedSecrets sealed_;
  utils::StoreFile connections_file_;
  utils::StoreFile groups_file_;
  int64_t next_id_ = 1;
};

inline Result<std::unique_ptr<SSHManager>> NewSSHManager(usermanager::UserManager& users,
                                                         keymanager::KeyManager& keys) {
  return SSHManager::Open(users, keys);
}

}  // namespace qel::sshmanager
