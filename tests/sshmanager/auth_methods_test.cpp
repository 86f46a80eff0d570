// Authentication of saved connections and login users, and the failure classifier.
#include "sshmanager/auth_methods.h"

#include <gtest/gtest.h>

#include "sshmanager/client_chain.h"
#include "sshmanager/ssh_store_fixture.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using sshclient::AuthMethod;

class AuthMethodsTest : public testing::StoreFixture {
 protected:
  // Creates two 256-bit ECC keys in the store, the second protected by "pass-phrase", and keeps
  // their private key text; only the locked key's ID is kept as well.
  void SetUp() override {
    StoreFixture::SetUp();
    auto plain = keys_->CreateKey("plain", "ECC", 256, "", "");
    ASSERT_TRUE(plain) << plain.error().message();
    plain_key_ = plain->SSHPrivateKey;
    auto locked = keys_->CreateKey("locked", "ECC", 256, "pass-phrase", "");
    ASSERT_TRUE(locked) << locked.error().message();
    locked_key_ = locked->SSHPrivateKey;
    locked_key_id_ = locked->ID;
  }

  // Every connection built here has Username "stored-name", which the username test tells apart
  // from the login user's name.
  SSHConnection Conn(const std::string& method, int64_t user_id = 0) {
    SSHConnection c;
    c.AuthMethod = method;
    c.UserID = user_id;
    c.Username = "stored-name";
    return c;
  }

  std::string plain_key_, locked_key_;
  int64_t locked_key_id_ = 0;
};

TEST_F(AuthMethodsTest, ConnectionMethodsGiveOneMethodOrTheDocumentedError) {
  const int64_t password_user = AddPasswordUser("alice", "s3cret");
  SSHConnection password = Conn("password");
  password.Password = "";  // an empty password is still offered
  SSHConnection key = Conn("key");
  key.PrivateKey = plain_key_;
  SSHConnection locked_key = Conn("key");
  locked_key.PrivateKey = locked_key_;
  locked_key.SudoPassword = "pass-phrase";  // the inline key's passphrase
  SSHConnection plain_key_with_sudo = Conn("key");
  plain_key_with_sudo.PrivateKey = plain_key_;
  // On a key connection the sudo password is used as the key's passphrase, which the parser
  // rejects for an unencrypted key.
  plain_key_with_sudo.SudoPassword = "sudo-pw";
  SSHConnection encrypted_password = Conn("password");
  // The password is stored in encrypted form; the method must decrypt it to "from-enc".
  encrypted_password.Password = *utils::Encrypt("from-enc");

  struct Case {
    std::string name;
    SSHConnection connection;
    AuthMethod::Kind kind;
    std::string error;
  };
  // For passing cases the kind must match; kNone only fills the field for failing cases, which are
  // checked by exact message.
  const Case cases[] = {
      {"password, empty", password, AuthMethod::Kind::kPassword, ""},
      {"password, ENC form", encrypted_password, AuthMethod::Kind::kPassword, ""},
      {"key", key, AuthMethod::Kind::kPublicKey, ""},
      {"encrypted key with sudo password as passphrase", locked_key, AuthMethod::Kind::kPublicKey, ""},
      {"existing user", Conn("existing", password_user), AuthMethod::Kind::kPassword, ""},
      {"empty method means existing", Conn("", password_user), AuthMethod::Kind::kPassword, ""},
      {"plain key with a sudo password", plain_key_with_sudo, AuthMethod::Kind::kNone,
       "failed to parse private key: ssh: key is not password protected"},
      {"key without key text", Conn("key"), AuthMethod::Kind::kNone,
       "connection has key authentication but no private key set"},
      {"existing with user id 0", Conn("existing", 0), AuthMethod::Kind::kNone,
       "invalid user_id for existing user authentication"},
      {"existing with missing user", Conn("existing", 99), AuthMethod::Kind::kNone,
       "failed to get user: user with ID 99 not found"},
      {"method in other case", Conn("Key"), AuthMethod::Kind::kNone, "unknown authentication type: Key"},
      {"upper case password", Conn("PASSWORD"), AuthMethod::Kind::kNone, "unknown authentication type: PASSWORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto auth = CreateAuthMethodsForConnection(*manager_, &c.connection);
    if (c.error.empty()) {
      ASSERT_TRUE(auth) << auth.error().message();
      EXPECT_EQ(auth->kind, c.kind);
    } else {
      ASSERT_FALSE(auth);
      EXPECT_EQ(auth.error().message(), c.error);
    }
  }
  // cases[4] is the existing-user case, so its password must come from the login user added above.
  auto from_user = CreateAuthMethodsForConnection(*manager_, &cases[4].connection);
  ASSERT_TRUE(from_user);
  EXPECT_EQ(from_user->password, "s3cret");
  EXPECT_EQ(CreateAuthMethodsForConnection(*manager_, &encrypted_password)->password, "from-enc");
  // A null connection must be rejected with its own message.
  EXPECT_EQ(CreateAuthMethodsForConnection(*manager_, nullptr).error().message(), "connection cannot be nil");
}

TEST_F(AuthMethodsTest, LoginUserKeysComeFromTheKeyStore) {
  // The login user is given the locked key together with its passphrase.
  const int64_t with_key = AddKeyUser("bob", locked_key_, "pass-phrase");
  auto user = users_->GetUserByID(with_key);
  ASSERT_TRUE(user);
  // Passes a pointer to the user held inside the lookup result.
  auto auth = CreateAuthMethodsForUser(*manager_, &*user);
  ASSERT_TRUE(auth) << auth.error().message();
  EXPECT_EQ(auth->kind, AuthMethod::Kind::kPublicKey);

  // Each copy changes one field of the working user, so each error comes from that field alone.
  usermanager::User no_key = *user;
  no_key.KeyID.reset();
  EXPECT_EQ(CreateAuthMethodsForUser(*manager_, &no_key).error().message(),
            "user has key authentication but no key ID set");
  usermanager::User missing_key = *user;
  // No key in the store has ID 4242.
  missing_key.KeyID = 4242;
  EXPECT_EQ(CreateAuthMethodsForUser(*manager_, &missing_key).error().message(),
            "private key not found for key ID: 4242");
  usermanager::User other = *user;
  other.AuthType = "agent";
  EXPECT_EQ(CreateAuthMethodsForUser(*manager_, &other).error().message(), "unknown authentication type: agent");
  EXPECT_EQ(CreateAuthMethodsForUser(*manager_, nullptr).error().message(), "user cannot be nil");
}

// Regression: a password user whose protected password was missing or unreadable
// used to log in with the bcrypt hash kept beside it, sending the hash to the server.
TEST_F(AuthMethodsTest, TheBcryptHashIsNeverOfferedAsAPassword) {
  auto user = users_->GetUserByID(AddPasswordUser("carol", "pw"));
  ASSERT_TRUE(user);
  // "$2" begins a bcrypt hash, so Password holds the hash rather than the plain text.
  ASSERT_TRUE(user->Password.starts_with("$2"));

  usermanager::User hash_only = *user;
  // With the protected copy cleared only the hash remains, and the method must fail instead of
  // offering it.
  hash_only.EncryptedPassword.clear();
  auto missing = CreateAuthMethodsForUser(*manager_, &hash_only);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("has no stored password"), std::string::npos);

  usermanager::User unreadable = *user;
  // An ENC: value that does not decrypt; the method must report that rather than fall back to the
  // hash.
  unreadable.EncryptedPassword = "ENC:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto broken = CreateAuthMethodsForUser(*manager_, &unreadable);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("failed to decrypt the password of login user"), std::string::npos);
}

TEST_F(AuthMethodsTest, UserNameComesFromTheLoginUserOnlyForExistingConnections) {
  const int64_t id = AddPasswordUser("current-name", "pw");
  // "existing" and an empty method both take the name from the login user; any other method uses
  // the stored Username even when UserID is set.
  EXPECT_EQ(*GetSSHUsername(*manager_, Conn("existing", id)), "current-name");
  EXPECT_EQ(*GetSSHUsername(*manager_, Conn("", id)), "current-name");
  EXPECT_EQ(*GetSSHUsername(*manager_, Conn("password", id)), "stored-name");
  EXPECT_EQ(GetSSHUsername(*manager_, Conn("existing", 77)).error().message(), "user with ID 77 not found");
}

TEST(ClassifySSHErrorTest, FirstMatchingRowDecides) {
  // Each result is the original text with a code prefix. Matching order shows here:
  // "authentication failed after timeout" contains "timeout" yet is an auth failure, and
  // "Connection refused" with a capital C misses the host-unreachable row and falls to
  // ERR_CONN_FAILED, as does a changed host key.
  const std::pair<std::string, std::string> cases[] = {
      {"ssh: unable to authenticate, attempted methods [password]", "ERR_AUTH_FAILED: "},
      {"authentication failed after timeout", "ERR_AUTH_FAILED: "},
      {"dial tcp 1.2.3.4:22: i/o timeout", "ERR_TIMEOUT: "},
      {"context deadline exceeded", "ERR_TIMEOUT: "},
      {"dial tcp 127.0.0.1:1: connect: connection refused", "ERR_HOST_UNREACHABLE: "},
      {"connect: no route to host", "ERR_HOST_UNREACHABLE: "},
      {"connect: network is unreachable", "ERR_HOST_UNREACHABLE: "},
      {"Connection refused", "ERR_CONN_FAILED: "},  // case-sensitive
      {"ssh: host key for 1.2.3.4:22 has changed", "ERR_CONN_FAILED: "},
  };
  for (const auto& [text, prefix] : cases) {
    // Error::Msg wraps plain text, so only the prefix may differ between input and output.
    EXPECT_EQ(ClassifySSHError(Error::Msg(text)).message(), prefix + text);
  }
}

}  // namespace
}  // namespace qel::sshmanager
