/*
 * Turns stored connection and user records into one SSH authentication method, decrypting the
 * stored secret just before use. A connection either carries its own password or key, or defers to
 * a login user by ID. In that case CreateAuthMethodsForConnection looks the user up and hands over
 * to CreateAuthMethodsForUser. GetSSHUsername makes the same existing-or-empty choice for the
 * login name.
 */
#include "sshmanager/auth_methods.h"

#include <fmt/format.h>

#include "utils/logging.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using sshclient::AuthMethod;

// Gives both key branches the same outer message, with the parser's error kept as the cause.
Error KeyParseError(const Error& cause) { return Error::Wrap("failed to parse private key", cause); }

}  // namespace

Result<AuthMethod> CreateAuthMethodsForConnection(const SSHManager& manager, const SSHConnection* connection) {
  if (connection == nullptr) {
    QEL_LOG("ERROR: CreateAuthMethodsForConnection called with nil connection");
    return Fail("connection cannot be nil");
  }
  // Matching is exact and case-sensitive, so "Key" falls through to the unknown-type error.
  const std::string& method = connection->AuthMethod;
  if (method == "key") {
    if (connection->PrivateKey.empty()) {
      QEL_LOG("Connection has key authentication but no private key set");
      return Fail("connection has key authentication but no private key set");
    }
    // QEL_TRY returns the decryption error unwrapped, so a bad ciphertext reads differently from a
    // bad key.
    const std::string key_text = QEL_TRY(utils::Decrypt(connection->PrivateKey));
    // A saved connection keeps the passphrase of its own key in the sudo password field.
    const std::string passphrase = QEL_TRY(utils::Decrypt(connection->SudoPassword));
    auto key = sshclient::ParsePrivateKey(key_text, passphrase);
    if (!key) {
      QEL_LOG("Failed to parse private key: {}", key.error().message());
      return Fail(KeyParseError(key.error()));
    }
    return AuthMethod::PublicKey(std::move(*key));
  }
  if (method == "password") {
    return AuthMethod::Password(QEL_TRY(utils::Decrypt(connection->Password)));
  }
  // An empty method counts as "existing", so records without the field use their login user.
  if (method == "existing" || method.empty()) {
    // Zero and negative IDs are refused without querying the user store.
    if (connection->UserID <= 0) {
      QEL_LOG("Connection uses existing user but user_id is invalid: {}", connection->UserID);
      return Fail("invalid user_id for existing user authentication");
    }
    auto user = manager.GetUserByID(connection->UserID);
    if (!user) {
      QEL_LOG("Failed to get user {} for connection: {}", connection->UserID, user.error().message());
      return Fail(Error::Wrap("failed to get user", user.error()));
    }
    // The pointer points into the local result, so it is valid only until this function returns.
    return CreateAuthMethodsForUser(manager, &*user);
  }
  QEL_LOG("Unknown authentication type: {}", method);
  return Fail("unknown authentication type: " + method);
}

Result<AuthMethod> CreateAuthMethodsForUser(const SSHManager& manager, const usermanager::User* user) {
  if (user == nullptr) {
    QEL_LOG("ERROR: createAuthMethods called with nil user");
    return Fail("user cannot be nil");
  }
  if (user->AuthType == "password") {
    // An empty field is checked before Decrypt, so the message names the real cause instead of a
    // decryption failure.
    if (user->EncryptedPassword.empty()) {
      QEL_LOG("Login user {} has no protected password to log in with", user->Name);
      return Fail(fmt::format("login user {} has no stored password to log in with (only a one-way hash is "
                              "kept); set the user's password again",
                              user->Name));
    }
    auto plain = utils::Decrypt(user->EncryptedPassword);
    if (!plain) {
      QEL_LOG("Warning: failed to decrypt user password for {}: {}", user->Name, plain.error().message());
      return Fail(Error::Wrap(fmt::format("failed to decrypt the password of login user {}", user->Name),
                              plain.error()));
    }
    return AuthMethod::Password(std::move(*plain));
  }
  if (user->AuthType == "key") {
    if (!user->KeyID) {
      QEL_LOG("User has key authentication but no key ID set");
      return Fail("user has key authentication but no key ID set");
    }
    // `keys` holds the returned list, so `found` stays valid to the end of this branch; with
    // duplicate IDs the first match wins.
    const int64_t key_id = *user->KeyID;
    const auto keys = manager.KeyStore().GetAllKeys();
    const keymanager::APIKey* found = nullptr;
    for (const auto& key : keys) {
      if (key.ID == key_id) {
        found = &key;
        break;
      }
    }
    // A missing key and a key record without private key text give the same message.
    if (found == nullptr || found->SSHPrivateKey.empty()) {
      QEL_LOG("Private key not found for key ID: {}", key_id);
      return Fail(fmt::format("private key not found for key ID: {}", key_id));
    }
    const std::string key_text = QEL_TRY(utils::Decrypt(found->SSHPrivateKey));
    const std::string passphrase = QEL_TRY(utils::Decrypt(found->Password));
    auto key = sshclient::ParsePrivateKey(key_text, passphrase);
    if (!key) return Fail(KeyParseError(key.error()));
    return AuthMethod::PublicKey(std::move(*key));
  }
  QEL_LOG("Unknown authentication type: {}", user->AuthType);
  return Fail("unknown authentication type: " + user->AuthType);
}

Result<std::string> GetSSHUsername(const SSHManager& manager, const SSHConnection& connection) {
  // This is the same existing-or-empty test as CreateAuthMethodsForConnection, so the name and the
  // credential come from the same record. A failed user lookup is returned as it is.
  if (connection.AuthMethod.empty() || connection.AuthMethod == "existing") {
    auto user = QEL_TRY(manager.GetUserByID(connection.UserID));
    return user.Username;
  }
  return connection.Username;
}

}  // namespace qel::sshmanager
