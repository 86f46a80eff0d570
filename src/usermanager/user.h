// A login user: a server account name with its credential (a password or a stored
// SSH key), which connections point to by id instead of carrying credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::usermanager {

struct User {
  int64_t ID = 0;
  std::string Name{};
  std::string Username{};
  // "password" or "key"; other text is kept and carries no credential.
  std::string AuthType{};
  // bcrypt hash ("$2a$10$..."), empty when the user has no password.
  std::string Password{};
  // The same password in "ENC:" form; authentication decrypts it at use.
  std::string EncryptedPassword{};
  // Id of the stored SSH key of a "key" user; absent (null in JSON) otherwise.
  std::optional<int64_t> KeyID{};
  std::string Role{};
  std::string Status{};
  std::string CreatedAt{};
  std::string Note{};

  bool operator==(const User&) const = default;
};

// JSON in the key order of "users.json"; "note" is left out when empty and
// "key_id" is null when absent.
utils::Json ToJson(const User& user);

// Reads one record: keys matched without regard to case, unknown keys ignored,
// missing or null keys leave the field empty.
Result<void> FromJson(const utils::Json& json, User& user);

// The record as the page sees it: the hash and the protected password never
// leave the backend.
User WithoutSecrets(User user);

}  // namespace qel::usermanager
