/*
 * Checks the users.json store that NewUserManager opens. It finds the file through LOCALAPPDATA,
 * which the fixture's TempAppDir points at a temporary root. Tables cover which files open and
 * which are refused, case-varied keys from older files, and how create and update derive the
 * bcrypt hash, the ENC: copy and the key id. The tests compare the exact file layout and mode,
 * then follow id allocation across deletes and reopens. Further tests cover copies from lookups,
 * reload, two stores sharing the file and random password generation.
 */
#include "usermanager/user_manager.h"

#include <sys/stat.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_app_dir.h"
#include "usermanager/bcrypt.h"
#include "utils/json.h"
#include "utils/secret.h"

namespace qel::usermanager {
namespace {

using ::testing::HasSubstr;

class UserStoreTest : public ::testing::Test {
 protected:
  // On failure the error is reported and nullptr returned instead of a store.
  std::unique_ptr<UserManager> Open() {
    auto store = NewUserManager();
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }
  void WriteUsers(const std::string& content) { dir_.WriteFile("config/users.json", content); }
  std::string ReadUsers() { return dir_.ReadFile("config/users.json"); }
  // Used only after a successful write, when the file is known to parse.
  utils::Json UsersJson() { return *utils::ParseJSON(ReadUsers()); }

  testing::TempAppDir dir_;
};

TEST_F(UserStoreTest, OpeningTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::string error;                // empty: opens
    size_t users;
  };
  // Unlike the task stores, a zero-byte users file is an error ("EOF"). The JSON value null opens
  // as empty, a non-list is refused, and trailing text after a valid list is accepted.
  const Case cases[] = {
      {"missing file is an empty store", std::nullopt, "", 0},
      {"zero bytes", "", "failed to load users: EOF", 0},
      {"null", "null", "", 0},
      {"not JSON", "{oops", "failed to load users: ", 0},
      {"object instead of list", "{}", "failed to load users: ", 0},
      {"older file: mixed-case keys, unknown keys, trailing text",
       R"([{"ID": 4, "Name": "ops", "USERNAME": "root", "auth_type": "key", "Key_ID": 2, "extra": true}] trailing)",
       "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder. Its constructor re-points LOCALAPPDATA, and its destructor
    // restores the fixture's value.
    testing::TempAppDir dir;
    if (c.file) dir.WriteFile("config/users.json", *c.file);
    auto store = NewUserManager();
    if (c.error.empty()) {
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_EQ((*store)->GetAllUsers().size(), c.users);
    } else {
      ASSERT_FALSE(store);
      EXPECT_THAT(store.error().message(), ::testing::StartsWith(c.error));
      if (c.file) {
        // A refused file must be left byte-identical.
        EXPECT_EQ(dir.ReadFile("config/users.json"), *c.file) << "a bad file must stay as it was";
      }
    }
  }
}

TEST_F(UserStoreTest, OlderFileFieldsAreReadCaseInsensitively) {
  // Keys are matched regardless of case, and unknown keys such as auth_type casing variants are
  // tolerated.
  WriteUsers(R"([{"ID": 4, "Name": "ops", "USERNAME": "root", "auth_type": "key", "Key_ID": 2}])");
  auto store = Open();
  auto u = store->GetUserByID(4);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Name, "ops");
  EXPECT_EQ(u->Username, "root");
  EXPECT_EQ(u->KeyID, 2);
  // The next id follows the highest stored one.
  EXPECT_EQ(store->CreateUser("n", "u", "password", "", "", "user", "")->ID, 5);
}

TEST_F(UserStoreTest, CreateUserTable) {
  struct Case {
    const char* name;
    std::string auth_type, password, key_id_text;
    std::string error;  // empty: created
    std::optional<int64_t> key_id;
    bool has_password;
  };
  // Key ids are read like %d: "  -12abc" gives -12, text without digits or a value past int64
  // range gives 0, and an empty text is refused. An empty password stores no hash. Other auth
  // types ignore both credentials. The 72-byte bcrypt limit is passed through with a prefix.
  const Case cases[] = {
      {"key user", "key", "", "7", "", 7, false},
      {"key id read like %d: blanks and trailing text", "key", "", "  -12abc", "", -12, false},
      {"key id without a number is 0", "key", "", "abc", "", 0, false},
      {"key id out of range is 0", "key", "", "99999999999999999999", "", 0, false},
      {"key user needs a key id", "key", "", "", "key ID is required when using key authentication", {}, false},
      {"password user", "password", "pw", "5", "", {}, true},
      {"password user with empty password", "password", "", "", "", {}, false},
      {"other auth type ignores credentials", "agent", "pw", "5", "", {}, false},
      {"72 bytes accepted", "password", std::string(72, 'x'), "", "", {}, true},
      {"73 bytes refused", "password", std::string(73, 'x'), "",
       "failed to hash password: bcrypt: password length exceeds 72 bytes", {}, false},
  };
  // All cases share one folder, so names stay unique through the counter; a repeated name would be
  // refused.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = Open();
    auto created = store->CreateUser("user" + std::to_string(n++), "root", c.auth_type, c.password,
                                     c.key_id_text, "admin", "");
    if (!c.error.empty()) {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->Status, "active");
    // key_id is set only for key users and stays nullopt otherwise.
    EXPECT_EQ(created->KeyID, c.key_id);
    EXPECT_EQ(!created->Password.empty(), c.has_password);
    EXPECT_EQ(!created->EncryptedPassword.empty(), c.has_password);
    if (c.has_password) {
      // Password holds a cost-10 bcrypt hash, while EncryptedPassword holds a reversible "ENC:"
      // form that decrypts to the plain text.
      EXPECT_TRUE(created->Password.starts_with("$2a$10$"));
      EXPECT_TRUE(BcryptMatches(created->Password, c.password));
      EXPECT_TRUE(created->EncryptedPassword.starts_with("ENC:"));
      EXPECT_EQ(*utils::Decrypt(created->EncryptedPassword), c.password);
    }
    EXPECT_EQ(*store->GetUserByID(created->ID), *created);
  }
}

TEST_F(UserStoreTest, NamesAreUniqueCaseSensitively) {
  auto store = Open();
  ASSERT_TRUE(store->CreateUser("web", "root", "password", "", "", "user", ""));
  auto dup = store->CreateUser("web", "other", "password", "", "", "user", "");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "name already exists");
  // Uniqueness compares names exactly, so "Web" is allowed next to "web".
  EXPECT_TRUE(store->CreateUser("Web", "root", "password", "", "", "user", ""));
  auto existing = store->CreateUserWithExistingData("web", "x", "password", "", "user", std::nullopt);
  ASSERT_FALSE(existing);
  // This entry point has its own message, which quotes the name.
  EXPECT_EQ(existing.error().message(), "name 'web' already exists");
  EXPECT_EQ(store->GetAllUsers().size(), 2u);
}

TEST_F(UserStoreTest, FileFormat) {
  auto store = Open();
  ASSERT_TRUE(store->CreateUser("a<b>&", "root", "agent", "", "", "user", ""));
  ASSERT_TRUE(store->CreateUser("k", "git", "key", "", "3", "admin", "deploy key"));
  auto u1 = *store->GetUserByID(1);
  auto u2 = *store->GetUserByID(2);
  std::string expected = "[\n  {\n    \"id\": 1,\n    \"name\": \"a\\u003cb\\u003e\\u0026\",\n"
                         "    \"username\": \"root\",\n    \"auth_type\": \"agent\",\n    \"password\": \"\",\n"
                         "    \"encrypted_password\": \"\",\n    \"key_id\": null,\n    \"role\": \"user\",\n"
                         "    \"status\": \"active\",\n    \"created_at\": \"" + u1.CreatedAt + "\"\n  },\n"
                         "  {\n    \"id\": 2,\n    \"name\": \"k\",\n    \"username\": \"git\",\n"
                         "    \"auth_type\": \"key\",\n    \"password\": \"\",\n    \"encrypted_password\": \"\",\n"
                         "    \"key_id\": 3,\n    \"role\": \"admin\",\n    \"status\": \"active\",\n"
                         "    \"created_at\": \"" + u2.CreatedAt + "\",\n    \"note\": \"deploy key\"\n  }\n]\n";
  EXPECT_EQ(ReadUsers(), expected);
  EXPECT_THAT(u1.CreatedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  struct stat st{};
  ASSERT_EQ(::stat((dir_.config_dir() / "users.json").c_str(), &st), 0);
  // Only the owner may read or write users.json.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserStoreTest, UpdateUserAuthCredentialRules) {
  auto store = Open();
  auto u = *store->CreateUser("web", "root", "password", "first", "", "user", "n");
  ASSERT_TRUE(store->CreateUser("db", "root", "password", "", "", "user", ""));

  // An empty password keeps the stored credential (the page's edit form starts empty).
  ASSERT_TRUE(store->UpdateUserAuth(u.ID, "web2", "admin", "password", "", "", "admin", "inactive", ""));
  auto kept = *store->GetUserByID(u.ID);
  EXPECT_EQ(kept.Password, u.Password);
  EXPECT_EQ(kept.EncryptedPassword, u.EncryptedPassword);
  EXPECT_EQ(kept.Name, "web2");
  EXPECT_EQ(kept.Status, "inactive");
  // Unlike the password, an empty note replaces the old one.
  EXPECT_EQ(kept.Note, "");
  EXPECT_EQ(kept.CreatedAt, u.CreatedAt);

  ASSERT_TRUE(store->UpdateUserAuth(u.ID, "web2", "admin", "password", "second", "", "admin", "active", ""));
  EXPECT_TRUE(BcryptMatches(store->GetUserByID(u.ID)->Password, "second"));

  ASSERT_TRUE(store->UpdateUserAuth(u.ID, "web2", "admin", "key", "", "3", "admin", "active", ""));
  auto key_user = *store->GetUserByID(u.ID);
  // Switching to key authentication clears both password fields.
  EXPECT_EQ(key_user.Password, "");
  EXPECT_EQ(key_user.EncryptedPassword, "");
  EXPECT_EQ(key_user.KeyID, 3);

  struct Refusal {
    int64_t id;
    std::string name, auth_type, key_id_text, error;
  };
  const Refusal refusals[] = {
      {99, "x", "password", "", "user not found"},
      {u.ID, "db", "password", "", "name already exists"},
      {u.ID, "web3", "key", "", "key ID is required when using key authentication"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.error);
    auto result = store->UpdateUserAuth(r.id, r.name, "root", r.auth_type, "", r.key_id_text, "user", "active", "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), r.error);
    // Every refusal is checked before anything is changed, so the stored record equals the last
    // accepted state.
    EXPECT_EQ(*store->GetUserByID(u.ID), key_user) << "a refused update changes nothing";
  }
}

TEST_F(UserStoreTest, UpdateUserLeavesCredentialAlone) {
  auto store = Open();
  auto u = *store->CreateUser("web", "root", "password", "pw", "", "user", "");
  ASSERT_TRUE(store->CreateUser("db", "root", "password", "", "", "user", ""));
  ASSERT_TRUE(store->UpdateUser(u.ID, "web", "deploy", "admin", "inactive", "note"));
  auto changed = *store->GetUserByID(u.ID);
  // UpdateUser never touches the hash or its encrypted copy.
  EXPECT_EQ(changed.Password, u.Password);
  EXPECT_EQ(changed.Username, "deploy");
  EXPECT_EQ(changed.Note, "note");
  EXPECT_EQ(store->UpdateUser(u.ID, "db", "x", "x", "x", "").error().message(), "name already exists");
  EXPECT_EQ(store->UpdateUser(42, "z", "x", "x", "x", "").error().message(), "user not found");
}

TEST_F(UserStoreTest, IdsGrowUntilReopened) {
  {
    auto store = Open();
    // Auth type "x" with empty credentials stores no password or key, so the create always
    // succeeds.
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store->CreateUser(name, "u", "x", "", "", "", ""));
    ASSERT_TRUE(store->DeleteUser(3));
    EXPECT_EQ(store->DeleteUser(3).error().message(), "user not found");
    // The counter does not go back after deleting id 3, so the next id is 4.
    EXPECT_EQ(store->CreateUser("d", "u", "x", "", "", "", "")->ID, 4);
    ASSERT_TRUE(store->DeleteUser(4));
  }
  auto reopened = Open();
  // After reopening, the highest id on file is 2, so the next user gets 3.
  EXPECT_EQ(reopened->CreateUser("e", "u", "x", "", "", "", "")->ID, 3);
  std::vector<std::string> names;
  for (const auto& u : reopened->GetAllUsers()) names.push_back(u.Name);
  EXPECT_THAT(names, ::testing::ElementsAre("a", "b", "e"));
}

TEST_F(UserStoreTest, LookupsHandOutCopiesAndPageFormHasNoSecrets) {
  auto store = Open();
  auto u = *store->CreateUser("web", "root", "password", "pw", "", "user", "");
  EXPECT_EQ(store->GetUserByUsername("root")->ID, u.ID);
  // Username lookup is case-sensitive, and the two lookups report different messages.
  EXPECT_EQ(store->GetUserByUsername("Root").error().message(), "user not found");
  EXPECT_EQ(store->GetUserByID(9).error().message(), "user with ID 9 not found");
  // WithoutSecrets blanks both password fields in a copy only; the stored user keeps its hash.
  auto page = WithoutSecrets(store->GetAllUsers()[0]);
  EXPECT_EQ(page.Password, "");
  EXPECT_EQ(page.EncryptedPassword, "");
  EXPECT_FALSE(store->GetUserByID(u.ID)->Password.empty()) << "authentication still finds the hash";
}

TEST_F(UserStoreTest, ReloadReadsTheFileAgain) {
  auto store = Open();
  ASSERT_TRUE(store->CreateUser("a", "u", "x", "", "", "", ""));
  WriteUsers(R"([{"id": 9, "name": "imported"}])");
  ASSERT_TRUE(store->Reload());
  ASSERT_EQ(store->GetAllUsers().size(), 1u);
  // Reload replaced the list with the file's, so the next id follows 9.
  EXPECT_EQ(store->CreateUser("b", "u", "x", "", "", "", "")->ID, 10);
  std::filesystem::remove(dir_.config_dir() / "users.json");
  EXPECT_FALSE(store->Reload());
  // With the file gone, Reload reports failure and leaves the store empty.
  EXPECT_TRUE(store->GetAllUsers().empty());
}

// Two processes (here: two stores on one file) must not lose each other's users.
TEST_F(UserStoreTest, ConcurrentStoresKeepEachOthersRecords) {
  auto first = Open();
  auto second = Open();
  auto a = first->CreateUser("from-first", "u", "x", "", "", "", "");
  // Both stores opened before either wrote, so second must reread the file to avoid reusing
  // first's id and to keep its user.
  auto b = second->CreateUser("from-second", "u", "x", "", "", "", "");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(UsersJson().size(), 2u);
  // The name check sees the other store's record too.
  EXPECT_EQ(first->CreateUser("from-second", "u", "x", "", "", "", "").error().message(), "name already exists");
}

TEST_F(UserStoreTest, UnparsableFileIsNeverOverwritten) {
  auto store = Open();
  ASSERT_TRUE(store->CreateUser("a", "u", "x", "", "", "", ""));
  WriteUsers("[{broken");
  // Saving reads the file first; a parse failure refuses the change and leaves the bytes as they
  // were.
  auto created = store->CreateUser("b", "u", "x", "", "", "", "");
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().message(), ::testing::StartsWith("failed to save user: "));
  EXPECT_EQ(ReadUsers(), "[{broken");
}

TEST_F(UserStoreTest, RandomPasswords) {
  auto store = Open();
  auto pw = store->GenerateRandomPassword(2000);
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->size(), 2000u);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*";
  std::set<char> seen(pw->begin(), pw->end());
  for (char c : seen) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  // The alphabet has 70 characters, so one character is missing from 2000 draws with chance about
  // (69/70)^2000, roughly e^-29.
  EXPECT_GT(seen.size(), 60u) << "2000 draws should reach almost every character";
  for (int64_t bad : {0, -1}) {
    EXPECT_EQ(store->GenerateRandomPassword(bad).error().message(), "length must be greater than 0");
  }
  // 2^40 characters would be about a terabyte, so the length is refused before any allocation.
  EXPECT_FALSE(store->GenerateRandomPassword(int64_t{1} << 40)) << "absurd lengths are refused, not allocated";
}

}  // namespace
}  // namespace qel::usermanager
