// The login-user store: the list of `User` records in memory, written whole to
// "users.json" in the data folder after every change.
//
// Thread-safe: one reader-writer lock guards the list; lookups hold it shared and
// return copies, changes hold it exclusively for their whole run (hashing and the
// file write included). Several processes may open the same file: before a change
// the store re-reads the file under an exclusive file lock when another process
// changed it, so no process loses another's records; a file that cannot be parsed
// is never overwritten (the change fails instead).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "usermanager/user.h"
#include "utils/error.h"
#include "utils/store_file.h"

namespace qel::usermanager {

class UserManager {
 public:
  // Opens the store in the data folder. A missing file is an empty store; a file
  // that cannot be read or parsed (an empty one included: "EOF") fails with
  // "failed to load users: <cause>".
  static Result<std::unique_ptr<UserManager>> Open();

  // Reads the file again. On failure (a missing file included) the list is left
  // empty and the next id unchanged.
  Result<void> Reload();

  // Copies of every record in store order, secrets included.
  std::vector<User> GetAllUsers() const;
  // "user with ID %d not found" when absent.
  Result<User> GetUserByID(int64_t id) const;
  // The first record whose Username matches exactly; "user not found" otherwise.
  Result<User> GetUserByUsername(const std::string& username) const;

  // `key_id_text` is read like a formatted %d scan (text without a number gives 0)
  // and used only for auth type "key". A "password" user's password is stored as a
  // bcrypt hash and in "ENC:" form; passwords over 72 bytes are refused.
  Result<User> CreateUser(const std::string& name, const std::string& username,
                          const std::string& auth_type, const std::string& password,
                          const std::string& key_id_text, const std::string& role,
                          const std::string& note);
  Result<User> CreateUserWithExistingData(const std::string& name, const std::string& username,
                                          const std::string& auth_type, const std::string& password,
                                          const std::string& role, std::optional<int64_t> key_id);
  // Changes names, role, status and note; the credential stays.
  Result<void> UpdateUser(int64_t id, const std::string& name, const std::string& username,
                          const std::string& role, const std::string& status, const std::string& note);
  // Changes the credential as well; an empty password for a "password" user keeps
  // the stored one.
  Result<void> UpdateUserAuth(int64_t id, const std::string& name, const std::string& username,
                              const std::string& auth_type, const std::string& password,
                              const std::string& key_id_text, const std::string& role,
                              const std::string& status, const std::string& note);
  Result<void> DeleteUser(int64_t id);

  // `length` characters drawn uniformly from letters, digits and "!@#$%^&*".
  Result<std::string> GenerateRandomPassword(int64_t length) const;

  const std::filesystem::path& FilePath() const { return file_.path(); }

 private:
  explicit UserManager(std::filesystem::path path);

  // Replaces the list with the file content (nullopt = missing = empty). A reload
  // during a change keeps a next id above any this process already gave out.
  Result<void> LoadFrom(const std::optional<std::string>& content, bool keep_higher_next_id);
  // Applies `change` to the current records and writes the file (see StoreFile::Apply).
  utils::StoreChangeResult Commit(const std::function<Result<void>()>& change);
  std::string Serialize() const;
  int64_t FindIndex(int64_t id) const;
  bool NameTaken(const std::string& name, int64_t except_index) const;

  mutable std::shared_mutex mu_;
  std::vector<User> users_;
  utils::StoreFile file_;
  int64_t next_id_ = 1;
};

// The constructor under the name the rest of the system knows.
inline Result<std::unique_ptr<UserManager>> NewUserManager() { return UserManager::Open(); }

}  // namespace qel::usermanager
