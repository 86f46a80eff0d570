/*
 * Keeps the login users in memory and writes them whole to users.json in the data directory. Open
 * creates the directory and loads the file. Every change method takes the exclusive lock and runs
 * its edit inside Commit, which hands the file object three things: a reload callback (LoadFrom),
 * the edit itself and a serializer. Lookups take the shared lock and return copies. next_id_ is
 * shared by all creators; it starts one above the highest loaded id, and a reload made during a
 * change never lowers it.
 */
#include "usermanager/user_manager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>

#include "usermanager/bcrypt.h"
#include "utils/json.h"
#include "utils/logging.h"
#include "utils/paths.h"
#include "utils/random.h"
#include "utils/secret.h"
#include "utils/timefmt.h"

namespace qel::usermanager {
namespace {

// Owner read and write only, since the file holds password hashes and encrypted passwords.
constexpr mode_t kStoreFileMode = 0600;
// 70 characters: lower and upper letters, digits and eight symbols. GenerateRandomPassword picks
// from it by position.
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*";

// Far beyond any real password; keeps a bad argument from exhausting memory.
constexpr int64_t kMaxRandomPasswordLength = 4096;

std::string Now() { return utils::FormatLocalTime(std::chrono::system_clock::now()); }

// One above the highest id, whatever the order: ids 7 and 3 give 8. An empty list, or one whose
// ids are all 0 or below, gives 1.
int64_t NextIdAfter(const std::vector<User>& users) {
  int64_t highest = 0;
  for (const auto& u : users) highest = std::max(highest, u.ID);
  return highest + 1;
}

// Reads a key id the way a formatted "%d" scan does: leading blanks skipped, an
// optional sign, digits up to the first other character. No number (or one out
// of range) gives 0.
int64_t ScanKeyID(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  text.remove_prefix(i);
  // from_chars into an unsigned value accepts no sign at all, so the sign is read here and applied
  // after the digits.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  // Reads the longest run of decimal digits; for " -12abc" it stops at 'a' with magnitude 12, and
  // the result is -12.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // No digit at all ("abc", a lone "-") or a digit run too large for 64 bits ends here with 0.
  if (ec != std::errc() || end == text.data()) return 0;
  // A negative magnitude may reach 2^63, so "-9223372036854775808" gives INT64_MIN; anything
  // larger gives 0 rather than a clipped value.
  if (negative) return magnitude <= uint64_t{1} << 63 ? static_cast<int64_t>(0 - magnitude) : 0;
  return magnitude <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(magnitude) : 0;
}

// Both stored forms of one password: the bcrypt hash and the copy produced by utils::Encrypt.
struct Credential {
  std::string hash;
  std::string encrypted;
};

// Hashes and protects a password; `log` says whether the failures are logged.
Result<Credential> ProtectPassword(const std::string& password, bool log) {
  // Hashing comes first, so a password over 72 bytes or containing a NUL byte fails here before
  // anything is encrypted.
  auto hash = BcryptHash(password);
  if (!hash) {
    if (log) QEL_LOG("Failed to hash password: {}", hash.error().message());
    return Fail(Error::Wrap("failed to hash password", hash.error()));
  }
  auto encrypted = utils::Encrypt(password);
  if (!encrypted) {
    if (log) QEL_LOG("Failed to encrypt password: {}", encrypted.error().message());
    return Fail(Error::Wrap("failed to encrypt password", encrypted.error()));
  }
  // Both parts are returned only when both succeed, so callers never store a hash without its
  // encrypted copy.
  return Credential{std::move(*hash), std::move(*encrypted)};
}

Result<std::vector<User>> ParseUsersFile(std::string_view text) {
  // Takes the first JSON value in the text and decodes it as an array of User records; either
  // failure is passed up unchanged.
  auto json = QEL_TRY(utils::ParseFirstJSON(text));
  std::vector<User> users;
  QEL_TRY(utils::DecodeJsonValue(json, users));
  return users;
}

}  // namespace

// The file object is given mode 0600 for the users file.
UserManager::UserManager(std::filesystem::path path) : file_(std::move(path), kStoreFileMode) {}

Result<std::unique_ptr<UserManager>> UserManager::Open() {
  // A logging failure is only warned about; the store still opens.
  if (auto logging = utils::InitLogging(); !logging) {
    QEL_LOG("Warning: failed to initialize file logging: {}", logging.error().message());
  }
  auto data_dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  // The data directory is made with mode 0755 before the users file is looked for.
  if (auto made = utils::MakeDirs(data_dir, 0755); !made) {
    QEL_LOG("Failed to create data directory: {}", made.error().message());
    return Fail(Error::Wrap("failed to create data directory", made.error()));
  }
  // Built with new because the constructor is private and make_unique could not reach it.
  std::unique_ptr<UserManager> store(new UserManager(data_dir / "users.json"));
  auto content = store->file_.Load();
  if (!content) QEL_LOG("Failed to open users file: {}", content.error().message());
  // A read error is carried into `loaded`, so read and parse failures leave through the same
  // wrapped return. A missing file (nullopt) loads as an empty store.
  Result<void> loaded = content ? store->LoadFrom(*content, false) : Result<void>(std::unexpected(content.error()));
  if (!loaded) {
    QEL_LOG("Failed to load users: {}", loaded.error().message());
    return Fail(Error::Wrap("failed to load users", loaded.error()));
  }
  return store;
}

Result<void> UserManager::LoadFrom(const std::optional<std::string>& content, bool keep_higher_next_id) {
  std::vector<User> users;
  if (content) {
    // Parsed into a local vector first, so a file that fails to parse leaves users_ and next_id_
    // as they were.
    auto parsed = ParseUsersFile(*content);
    if (!parsed) {
      QEL_LOG("Failed to decode users from JSON: {}", parsed.error().message());
      return Fail(parsed.error());
    }
    users = std::move(*parsed);
  }
  users_ = std::move(users);
  int64_t after = NextIdAfter(users_);
  // During a change the higher value wins. If this process already gave out id 9 (next_id_ is 10)
  // and the reloaded file tops out at 5, the next id stays 10 rather than falling to 6.
  next_id_ = keep_higher_next_id ? std::max(next_id_, after) : after;
  return {};
}

Result<void> UserManager::Reload() {
  std::unique_lock lock(mu_);
  // The list is emptied before the read, so any failure below leaves it empty while next_id_ keeps
  // its value.
  users_.clear();
  auto content = file_.Load();
  if (!content) {
    QEL_LOG("Failed to open users file: {}", content.error().message());
    return Fail(content.error());
  }
  // Unlike Open, a missing file is an error here, reported as ENOENT on the file's path.
  if (!*content) {
    auto missing = Error::FromErrno("open " + file_.path().string(), ENOENT);
    QEL_LOG("Failed to open users file: {}", missing.message());
    return Fail(missing);
  }
  return LoadFrom(*content, false);
}

utils::StoreChangeResult UserManager::Commit(const std::function<Result<void>()>& change) {
  // The reload callback passes true, so a re-read made during a change cannot hand out an id this
  // process already used.
  return file_.Apply(
      [this](const std::optional<std::string>& content) { return LoadFrom(content, true); }, change,
      [this]() -> Result<std::string> { return Serialize(); });
}

std::string UserManager::Serialize() const {
  utils::Json array = utils::Json::array();
  for (const auto& u : users_) array.push_back(ToJson(u));
  return utils::ToGoJSON(array, utils::JsonStyle::kIndented, utils::FinalNewline::kYes);
}

// Linear search for the first record with this id. Callers test for -1 before indexing users_.
int64_t UserManager::FindIndex(int64_t id) const {
  for (size_t i = 0; i < users_.size(); ++i) {
    if (users_[i].ID == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// True when any record other than the one at except_index has exactly this name; -1 excludes none,
// as creation needs. Names are compared byte for byte, so a difference in case is a different
// name.
bool UserManager::NameTaken(const std::string& name, int64_t except_index) const {
  for (size_t i = 0; i < users_.size(); ++i) {
    if (static_cast<int64_t>(i) != except_index && users_[i].Name == name) return true;
  }
  return false;
}

// A full copy, secrets included; WithoutSecrets strips them before records are shown.
std::vector<User> UserManager::GetAllUsers() const {
  std::shared_lock lock(mu_);
  return users_;
}

Result<User> UserManager::GetUserByID(int64_t id) const {
  std::shared_lock lock(mu_);
  int64_t index = FindIndex(id);
  if (index < 0) return Fail(Error::Of(kErrNotFound, "user with ID " + std::to_string(id) + " not found"));
  return users_[static_cast<size_t>(index)];
}

// Nothing in this store keeps usernames unique, so the first match in store order wins.
Result<User> UserManager::GetUserByUsername(const std::string& username) const {
  std::shared_lock lock(mu_);
  for (const auto& u : users_) {
    if (u.Username == username) return u;
  }
  return Fail(Error::Of(kErrNotFound, "user not found"));
}

Result<User> UserManager::CreateUser(const std::string& name, const std::string& username,
                                     const std::string& auth_type, const std::string& password,
                                     const std::string& key_id_text, const std::string& role,
                                     const std::string& note) {
  // The exclusive lock is held across Commit, so hashing and the file write run while every other
  // reader and writer of this store waits.
  std::unique_lock lock(mu_);
  User created;
  auto committed = Commit([&]() -> Result<void> {
    // Runs inside the change callback, against users_ as it stands when Commit calls the edit.
    if (NameTaken(name, -1)) {
      QEL_LOG("Name '{}' already exists", name);
      return Fail("name already exists");
    }
    User u;
    // Only "key" users get a key id. Text such as "abc" passes the emptiness check and stores 0.
    if (auth_type == "key") {
      if (key_id_text.empty()) {
        QEL_LOG("Key ID is required when using key authentication but was empty");
        return Fail("key ID is required when using key authentication");
      }
      u.KeyID = ScanKeyID(key_id_text);
    }
    if (auth_type == "password") {
      // An empty password for a "password" user only draws a warning; the record is saved with
      // both password fields empty.
      if (password.empty()) {
        QEL_LOG("Warning: Password authentication selected but password is empty");
      } else {
        auto credential = QEL_TRY(ProtectPassword(password, true));
        u.Password = std::move(credential.hash);
        u.EncryptedPassword = std::move(credential.encrypted);
      }
    }
    // The id is drawn only after every check and the password work have passed, so a refused
    // request uses up no id.
    u.ID = next_id_++;
    u.Name = name;
    u.Username = username;
    u.AuthType = auth_type;
    u.Role = role;
    u.Status = "active";
    u.CreatedAt = Now();
    u.Note = note;
    // users_ gets a copy and `created` takes the original, so the caller receives the record
    // exactly as it was added.
    users_.push_back(u);
    created = std::move(u);
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to save user", &utils::ProcessLog(), "Failed to save users to file"));
  }
  return created;
}

// Like CreateUser, but the numeric key id is taken as given for any auth type, there is no note,
// and no log line is written when protecting the password fails.
Result<User> UserManager::CreateUserWithExistingData(const std::string& name, const std::string& username,
                                                     const std::string& auth_type, const std::string& password,
                                                     const std::string& role, std::optional<int64_t> key_id) {
  std::unique_lock lock(mu_);
  User created;
  auto committed = Commit([&]() -> Result<void> {
    if (NameTaken(name, -1)) return Fail("name '" + name + "' already exists");
    User u;
    // An empty password, or any auth type other than "password", leaves both password fields
    // empty.
    if (auth_type == "password" && !password.empty()) {
      auto credential = QEL_TRY(ProtectPassword(password, false));
      u.Password = std::move(credential.hash);
      u.EncryptedPassword = std::move(credential.encrypted);
    }
    u.ID = next_id_++;
    u.Name = name;
    u.Username = username;
    u.AuthType = auth_type;
    u.KeyID = key_id;
    u.Role = role;
    u.Status = "active";
    u.CreatedAt = Now();
    users_.push_back(u);
    created = std::move(u);
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("failed to save user"));
  return created;
}

Result<void> UserManager::UpdateUser(int64_t id, const std::string& name, const std::string& username,
                                     const std::string& role, const std::string& status,
                                     const std::string& note) {
  std::unique_lock lock(mu_);
  auto committed = Commit([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) return Fail(Error::Of(kErrNotFound, "user not found"));
    // The user's own record is excluded, so keeping the same name is not a conflict.
    if (NameTaken(name, index)) return Fail("name already exists");
    auto& u = users_[static_cast<size_t>(index)];
    u.Name = name;
    u.Username = username;
    u.Role = role;
    u.Status = status;
    u.Note = note;
    return {};
  });
  // Only the inner error is passed on here, while the other change methods pass theirs through
  // Reported.
  if (!committed) return Fail(committed.error().error);
  return {};
}

Result<void> UserManager::UpdateUserAuth(int64_t id, const std::string& name, const std::string& username,
                                         const std::string& auth_type, const std::string& password,
                                         const std::string& key_id_text, const std::string& role,
                                         const std::string& status, const std::string& note) {
  std::unique_lock lock(mu_);
  auto committed = Commit([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) {
      QEL_LOG("User with ID {} not found for auth update", id);
      return Fail(Error::Of(kErrNotFound, "user not found"));
    }
    if (NameTaken(name, index)) {
      QEL_LOG("Name '{}' already exists for another user", name);
      return Fail("name already exists");
    }
    // The key id is worked out before any field of the record is touched, so a missing key id
    // fails with the record unchanged.
    std::optional<int64_t> key_id;
    if (auth_type == "key") {
      if (key_id_text.empty()) {
        QEL_LOG("Key ID is required when using key authentication");
        return Fail("key ID is required when using key authentication");
      }
      key_id = ScanKeyID(key_id_text);
    }
    auto& u = users_[static_cast<size_t>(index)];
    // A new password replaces both stored forms, and an empty one keeps the stored credential. Any
    // other auth type clears both, so moving a user to "key" removes the password.
    if (auth_type == "password") {
      if (!password.empty()) {
        // If hashing or encryption fails, the return comes before any field is assigned, leaving
        // the record as it was.
        auto credential = QEL_TRY(ProtectPassword(password, true));
        u.Password = std::move(credential.hash);
        u.EncryptedPassword = std::move(credential.encrypted);
      }
    } else {
      u.Password.clear();
      u.EncryptedPassword.clear();
    }
    u.Name = name;
    u.Username = username;
    u.AuthType = auth_type;
    // Becomes empty for every auth type except "key", dropping any key id the user had before.
    u.KeyID = key_id;
    u.Role = role;
    u.Status = status;
    u.Note = note;
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("failed to save user", &utils::ProcessLog(),
                                           "Failed to save users after updating user auth"));
  }
  return {};
}

Result<void> UserManager::DeleteUser(int64_t id) {
  std::unique_lock lock(mu_);
  auto committed = Commit([&]() -> Result<void> {
    int64_t index = FindIndex(id);
    if (index < 0) {
      QEL_LOG("User with ID {} not found for deletion", id);
      return Fail(Error::Of(kErrNotFound, "user not found"));
    }
    // erase keeps the remaining records in order. Deleting does not lower next_id_.
    users_.erase(users_.begin() + index);
    return {};
  });
  if (!committed) {
    return Fail(committed.error().Reported("", &utils::ProcessLog(), "Error saving users after deletion"));
  }
  return {};
}

Result<std::string> UserManager::GenerateRandomPassword(int64_t length) const {
  // Accepted lengths run from 1 to 4096; zero, negative and larger values fail with
  // kErrInvalidArgument.
  if (length <= 0) return Fail(Error::Of(kErrInvalidArgument, "length must be greater than 0"));
  if (length > kMaxRandomPasswordLength) {
    return Fail(Error::Of(kErrInvalidArgument,
                          "length must be at most " + std::to_string(kMaxRandomPasswordLength)));
  }
  std::string password;
  password.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) {
    // Each character comes from its own RandomBelow draw over the 70 alphabet positions.
    password += kPasswordAlphabet[utils::RandomBelow(kPasswordAlphabet.size())];
  }
  return password;
}

}  // namespace qel::usermanager
