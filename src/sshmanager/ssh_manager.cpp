/*
 * Keeps the saved SSH connections in memory and in a JSON file in the data directory, and hands
 * out copies of its records. Open creates the directory, loads the connections file through
 * LoadConnections and then loads the groups. Every change takes the exclusive lock and runs as a
 * lambda inside CommitConnections, which gives the file object a reload callback, the change and
 * the serializer. Lookups of ids and names therefore happen inside the lambda, against the list as
 * it stands when the change runs. New ids come from next_id_, derived from the highest id loaded
 * and advanced by each append.
 */
#include "sshmanager/ssh_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "sshmanager/connection_file.h"
#include "sshmanager/copy_name.h"
#include "sshmanager/jump_hosts.h"
#include "utils/logging.h"
#include "utils/paths.h"
#include "utils/timefmt.h"

namespace qel::sshmanager {
namespace {

// Both store files are created readable and writable by the owner only, since the records carry
// credentials.
constexpr mode_t kStoreFileMode = 0600;
constexpr std::string_view kConnectionsFileName = "ssh_connections.json";
constexpr std::string_view kGroupsFileName = "ssh_groups.json";

// Creation time stamp: the current time, formatted as local time by the utils helper.
std::string Now() { return utils::FormatLocalTime(std::chrono::system_clock::now()); }

// One past the highest id in the list, or 1 for an empty list: ids {3, 7, 5} give 8. Gaps left by
// deleted ids below the highest are not refilled.
int64_t NextIdAfter(const std::vector<SSHConnection>& connections) {
  int64_t highest = 0;
  for (const auto& c : connections) highest = std::max(highest, c.ID);
  return highest + 1;
}

}  // namespace

// Private, so only Open builds a manager, and every instance has its data directory created and
// its connections loaded before anyone uses it.
SSHManager::SSHManager(usermanager::UserManager& users, keymanager::KeyManager& keys,
                       std::filesystem::path connections_path, std::filesystem::path groups_path)
    : users_(users),
      keys_(keys),
      connections_file_(std::move(connections_path), kStoreFileMode),
      groups_file_(std::move(groups_path), kStoreFileMode) {}

// A failure to set up file logging is only logged as a warning. A failure to find or create the
// data directory, or to load the connections file, fails the open. The groups are loaded last.
Result<std::unique_ptr<SSHManager>> SSHManager::Open(usermanager::UserManager& users,
                                                     keymanager::KeyManager& keys) {
  if (auto logging = utils::InitLogging(); !logging) {
    QEL_LOG("Warning: failed to initialize file logging: {}", logging.error().message());
  }
  auto data_dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  // The data directory itself gets mode 0755; only the files inside it are restricted.
  if (auto made = utils::MakeDirs(data_dir, 0755); !made) {
    QEL_LOG("Failed to create data directory: {}", made.error().message());
    return Fail(Error::Wrap("failed to create data directory", made.error()));
  }
  // Built with new rather than make_unique because the constructor is private.
  std::unique_ptr<SSHManager> store(
      new SSHManager(users, keys, data_dir / kConnectionsFileName, data_dir / kGroupsFileName));

  // Load yields either a read error or an optional content that is empty when the file does not
  // exist. A read error is turned into a failed Result so that both kinds of failure take the same
  // logging path below.
  auto content = store->connections_file_.Load();
  // keep_higher_next_id is false on open: nothing has been handed out yet, so the next id simply
  // follows the file.
  Result<void> loaded = content ? store->LoadConnections(*content, false)
                                : Result<void>(std::unexpected(content.error()));
  if (!loaded) {
    QEL_LOG("Failed to load SSH connections: {}", loaded.error().message());
    return Fail(Error::Wrap("failed to load SSH connections", loaded.error()));
  }
  store->OpenGroups();
  return store;
}

// Shared by Open and the reload callback of CommitConnections; it takes no lock, so callers hold
// mu_ exclusively or have not shared the object yet. No content (a missing file) empties the list,
// and next_id_ restarts at 1 on open but keeps its value during a change. Otherwise the parsed
// file replaces the list and next_id_ follows its highest id. With keep_higher_next_id it takes
// the larger value: with next_id_ 9 and a re-read file whose highest id is 5, it stays 9, so ids
// already given out here are not reissued.
Result<void> SSHManager::LoadConnections(const std::optional<std::string>& content,
                                         bool keep_higher_next_id) {
  if (!content) {
    connections_.clear();
    next_id_ = keep_higher_next_id ? next_id_ : 1;
    return {};
  }
  // sealed_ is cleared before each parse so it holds only what the parser records for the current
  // content; the same object is later handed to rendering. On a parse failure connections_ and
  // next_id_ are left as they were.
  sealed_.Clear();
  auto parsed = ParseConnectionsFile(*content, &sealed_);
  if (!parsed) {
    QEL_LOG("Failed to decode SSH connections from JSON: {}", parsed.error().message());
    return Fail(parsed.error());
  }
  connections_ = std::move(*parsed);
  int64_t after = NextIdAfter(connections_);
  next_id_ = keep_higher_next_id ? std::max(next_id_, after) : after;
  return {};
}

// Unlike LoadConnections, this empties the list before reading, so any failure leaves it empty. On
// success next_id_ follows the file alone, without the keep-higher rule, so it can go down.
Result<void> SSHManager::Reload() {
  std::unique_lock lock(mu_);
  connections_.clear();
  auto content = QEL_TRY(connections_file_.Load());
  if (!content) {
    // Here a missing file is an error reported with an open-style ENOENT cause naming the path,
    // not an empty store as on open.
    return Fail(Error::FromErrno("open " + connections_file_.path().string(), ENOENT));
  }
  sealed_.Clear();
  auto parsed = ParseConnectionsFile(*content, &sealed_);
  if (!parsed) {
    QEL_LOG("Failed to decode SSH connections from JSON: {}", parsed.error().message());
    return Fail(parsed.error());
  }
  connections_ = std::move(*parsed);
  next_id_ = NextIdAfter(connections_);
  return {};
}

// The three callbacks are: reloading through LoadConnections with keep_higher_next_id set, the
// caller's change, and rendering the list for writing. Callers must hold mu_ exclusively for the
// whole call, since all three touch connections_ and next_id_ without locking.
utils::StoreChangeResult SSHManager::CommitConnections(const std::function<Result<void>()>& change) {
  return connections_file_.Apply(
      [this](const std::optional<std::string>& content) { return LoadConnections(content, true); }, change,
      [this] { return SerializeConnections(); });
}

// Renders with the sealed_ state that the last parse filled.
Result<std::string> SSHManager::SerializeConnections() { return RenderConnectionsFile(connections_, &sealed_); }

// HasSudoPassword is set on the copies only, from whether a sudo password is stored; the records
// in the list keep whatever they hold.
std::vector<SSHConnection> SSHManager::GetAllConnections() const {
  std::shared_lock lock(mu_);
  std::vector<SSHConnection> copies = connections_;
  for (auto& c : copies) c.HasSudoPassword = !c.SudoPassword.empty();
  return copies;
}

// A linear lookup under the shared lock. The copy always has HasSudoPassword cleared, whatever
// password is stored.
Result<SSHConnection> SSHManager::GetConnectionByID(int64_t id) const {
  std::shared_lock lock(mu_);
  int64_t index = FindIndex(id);
  if (index < 0) {
    QEL_LOG("SSH connection with ID {} not found", id);
    return Fail(Error::Of(kErrNotFound, "SSH connection not found"));
  }
  SSHConnection copy = connections_[static_cast<size_t>(index)];
  copy.HasSudoPassword = false;
  return copy;
}

// Index of the first record with this id, or -1; linear in the list size. Callers hold mu_.
int64_t SSHManager::FindIndex(int64_t id) const {
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].ID == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// Exact, case-sensitive comparison. except_index skips the record being renamed, and -1 skips
// none, so a record may keep its own name.
bool SSHManager::NameTaken(const std::string& name, int64_t except_index) const {
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (static_cast<int64_t>(i) != except_index && connections_[i].Name == name) return true;
  }
  return false;
}

// The caller's ID, CreatedAt and HasSudoPassword are always overwritten. The post-increment gives
// the record the current counter and moves it on: next_id_ 8 yields id 8 and leaves 9. The method
// returns a copy, separate from the stored element.
SSHConnection SSHManager::Append(SSHConnection connection) {
  connection.ID = next_id_++;
  connection.CreatedAt = Now();
  connection.HasSudoPassword = false;
  connections_.push_back(connection);
  return connection;
}

// Shared by the three Create methods. The name check runs inside the change, so it sees the list
// after any re-read, and created is filled only when the change succeeded. With log_failures false
// nothing is logged here and Reported gets no log.
Result<SSHConnection> SSHManager::AddConnection(SSHConnection connection, bool log_failures,
                                                const std::string& name_taken_error) {
  std::unique_lock lock(mu_);
  SSHConnection created;
  auto committed = CommitConnections([&]() -> Result<void> {
    if (NameTaken(connection.Name, -1)) {
      if (log_failures) QEL_LOG("Connection name '{}' already exists", connection.Name);
      return Fail(name_taken_error);
    }
    created = Append(std::move(connection));
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to save connection", log_failures ? &utils::ProcessLog() : nullptr,
                                           "Failed to save SSH connections to file"));
  }
  return created;
}

// The connection's own credential fields and its group stay default-constructed; the jump host ids
// are converted to their stored text form.
Result<SSHConnection> SSHManager::CreateConnection(const std::string& name, const std::string& host,
                                                   int64_t port, int64_t user_id, const std::string& username,
                                                   const std::string& status,
                                                   const std::vector<int64_t>& jump_host_ids,
                                                   const std::string& sudo_password) {
  SSHConnection c;
  c.Name = name;
  c.Host = host;
  c.Port = port;
  c.UserID = user_id;
  c.Username = username;
  c.Status = status;
  c.JumpHosts = ConvertJumpHostsToString(jump_host_ids);
  c.SudoPassword = sudo_password;
  return AddConnection(std::move(c), true, "connection name already exists");
}

// An empty group is saved as the default group, so records made here always name a group.
Result<SSHConnection> SSHManager::CreateConnectionWithAuth(
    const std::string& name, const std::string& host, int64_t port, int64_t user_id,
    const std::string& username, const std::string& status, const std::vector<int64_t>& jump_host_ids,
    const std::string& sudo_password, const std::string& auth_method, const std::string& password,
    const std::string& private_key, const std::string& group) {
  SSHConnection c;
  c.Name = name;
  c.Host = host;
  c.Port = port;
  c.UserID = user_id;
  c.Username = username;
  c.Status = status;
  c.JumpHosts = ConvertJumpHostsToString(jump_host_ids);
  c.SudoPassword = sudo_password;
  c.AuthMethod = auth_method;
  c.Password = password;
  c.PrivateKey = private_key;
  c.Group = group.empty() ? std::string(kDefaultGroup) : group;
  return AddConnection(std::move(c), true, "connection name already exists");
}

// No sudo password, credentials or group are set. The jump hosts text is stored unconverted,
// failures are not logged, and the error for a taken name carries the name.
Result<SSHConnection> SSHManager::CreateConnectionWithExistingData(const std::string& name,
                                                                   const std::string& host, int64_t port,
                                                                   int64_t user_id,
                                                                   const std::string& username,
                                                                   const std::string& status,
                                                                   const std::string& jump_hosts) {
  SSHConnection c;
  c.Name = name;
  c.Host = host;
  c.Port = port;
  c.UserID = user_id;
  c.Username = username;
  c.Status = status;
  c.JumpHosts = jump_hosts;
  return AddConnection(std::move(c), false, "connection name '" + name + "' already exists");
}

// The index is found inside the change because a re-read can move or remove records, and the
// reference c is used only while the change runs. Status and jump hosts are always replaced;
// CreatedAt, credentials and group are untouched.
Result<void> SSHManager::UpdateConnection(int64_t id, const std::string& name, const std::string& host,
                                          int64_t port, int64_t user_id, const std::string& username,
                                          const std::string& status,
                                          const std::vector<int64_t>& jump_host_ids,
                                          const std::string& sudo_password) {
  std::unique_lock lock(mu_);
  auto committed = CommitConnections([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) {
      QEL_LOG("SSH connection with ID {} not found for update", id);
      return Fail(Error::Of(kErrNotFound, "SSH connection not found"));
    }
    if (NameTaken(name, index)) {
      QEL_LOG("Connection name '{}' already exists for another connection", name);
      return Fail("connection name already exists");
    }
    auto& c = connections_[static_cast<size_t>(index)];
    c.Name = name;
    c.Host = host;
    c.Port = port;
    c.UserID = user_id;
    c.Username = username;
    c.JumpHosts = ConvertJumpHostsToString(jump_host_ids);
    c.Status = status;
    // An empty sudo password means no change, so this method cannot clear a stored one.
    if (!sudo_password.empty()) c.SudoPassword = sudo_password;
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to save connection", &utils::ProcessLog(),
                                           "Failed to save SSH connections after update"));
  }
  return {};
}

// Every credential field is overwritten even when the new value is empty; only the sudo password
// is protected that way.
Result<void> SSHManager::UpdateConnectionWithAuth(int64_t id, const std::string& name, const std::string& host,
                                                  int64_t port, int64_t user_id, const std::string& username,
                                                  const std::string& status,
                                                  const std::vector<int64_t>& jump_host_ids,
                                                  const std::string& sudo_password,
                                                  const std::string& auth_method, const std::string& password,
                                                  const std::string& private_key, const std::string& group) {
  std::unique_lock lock(mu_);
  auto committed = CommitConnections([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) {
      QEL_LOG("Connection with ID {} not found", id);
      return Fail(Error::Of(kErrNotFound, "connection not found"));
    }
    auto& c = connections_[static_cast<size_t>(index)];
    c.Name = name;
    c.Host = host;
    c.Port = port;
    c.UserID = user_id;
    c.Username = username;
    c.Status = status;
    c.JumpHosts = ConvertJumpHostsToString(jump_host_ids);
    c.AuthMethod = auth_method;
    c.Password = password;
    c.PrivateKey = private_key;
    if (!sudo_password.empty()) c.SudoPassword = sudo_password;
    // The same normalisation as in CreateConnectionWithAuth.
    c.Group = group.empty() ? std::string(kDefaultGroup) : group;
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to update connection", &utils::ProcessLog(),
                                           "Failed to save SSH connections to file"));
  }
  return {};
}

// Erasing shifts the indexes of later records but not their ids. next_id_ is not lowered, so a
// change in this process does not hand the freed id out again until a Reload or Open recomputes
// the counter from the file.
Result<void> SSHManager::DeleteConnection(int64_t id) {
  std::unique_lock lock(mu_);
  auto committed = CommitConnections([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) {
      QEL_LOG("SSH connection with ID {} not found for deletion", id);
      return Fail(Error::Of(kErrNotFound, "SSH connection not found"));
    }
    connections_.erase(connections_.begin() + index);
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("", &utils::ProcessLog(), "Error saving SSH connections after deletion"));
  }
  return {};
}

// The copy keeps every stored field, secrets and group included, and Append then gives it a new id
// and creation time. Lookup and naming run inside the change, so both see the list as re-read. No
// NameTaken check is made and a missing id is not logged.
Result<SSHConnection> SSHManager::CopyConnection(int64_t id) {
  std::unique_lock lock(mu_);
  SSHConnection created;
  auto committed = CommitConnections([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) return Fail(Error::Of(kErrNotFound, "connection not found"));
    SSHConnection copy = connections_[static_cast<size_t>(index)];
    copy.Name = GenerateCopyName(copy.Name, connections_);
    created = Append(std::move(copy));
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to save copied connection", &utils::ProcessLog(),
                                           "Failed to save SSH connections after copy"));
  }
  return created;
}

// Delegates to the login-user store without taking mu_, since only the stored reference is read
// here.
Result<usermanager::User> SSHManager::GetUserByID(int64_t user_id) const { return users_.GetUserByID(user_id); }

}  // namespace qel::sshmanager
