/*
 * Converts User records to and from JSON and strips their password fields. ToJson writes every
 * field under a fixed key, and FromJson reads the same keys back through an object reader that
 * ignores unknown keys.
 */
#include "usermanager/user.h"

namespace qel::usermanager {

using utils::Json;

Json ToJson(const User& u) {
  Json j = Json::object();
  j["id"] = u.ID;
  j["name"] = u.Name;
  j["username"] = u.Username;
  j["auth_type"] = u.AuthType;
  j["password"] = u.Password;
  j["encrypted_password"] = u.EncryptedPassword;
  // An unset key id is written as an explicit null rather than left out.
  j["key_id"] = u.KeyID ? Json(*u.KeyID) : Json(nullptr);
  j["role"] = u.Role;
  j["status"] = u.Status;
  j["created_at"] = u.CreatedAt;
  if (!u.Note.empty()) j["note"] = u.Note;
  return j;
}

Result<void> FromJson(const Json& json, User& u) {
  utils::ObjectReader r(json, "usermanager.User", utils::UnknownKeys::kIgnore);
  r.Field("id", u.ID)
      .Field("name", u.Name)
      .Field("username", u.Username)
      .Field("auth_type", u.AuthType)
      .Field("password", u.Password)
      .Field("encrypted_password", u.EncryptedPassword)
      .Field("key_id", u.KeyID)
      .Field("role", u.Role)
      .Field("status", u.Status)
      .Field("created_at", u.CreatedAt)
      .Field("note", u.Note);
  // The outcome comes from Finish, once every field has been tried.
  return r.Finish();
}

// The record is taken by value, so the caller's own copy keeps its secrets.
User WithoutSecrets(User user) {
  user.Password.clear();
  user.EncryptedPassword.clear();
  return user;
}

}  // namespace qel::usermanager
