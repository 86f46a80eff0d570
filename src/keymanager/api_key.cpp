#include "keymanager/api_key.h"

namespace qel::keymanager {

using utils::Json;

Json ToJson(const APIKey& k) {
  Json j = Json::object();
  j["id"] = k.ID;
  j["name"] = k.Name;
  j["created_at"] = k.CreatedAt;
  j["type"] = k.Type;
  j["ssh_private_key"] = k.SSHPrivateKey;
  j["ssh_public_key"] = k.SSHPublicKey;
  if (!k.PublicKeyFingerprint.empty()) j["public_key_fingerprint"] = k.PublicKeyFingerprint;
  if (!k.SSHPrivateKeyFingerprint.empty()) j["ssh_private_key_fingerprint"] = k.SSHPrivateKeyFingerprint;
  if (!k.Password.empty()) j["password"] = k.Password;
  if (k.Length != 0) j["length"] = k.Length;
  if (!k.Remark.empty()) j["remark"] = k.Remark;
  return j;
}

Result<void> FromJson(const Json& json, APIKey& k) {
  utils::ObjectReader r(json, "keymanager.APIKey", utils::UnknownKeys::kIgnore);
  r.Field("id", k.ID)
      .Field("name", k.Name)
      .Field("created_at", k.CreatedAt)
      .Field("type", k.Type)
      .Field("ssh_private_key", k.SSHPrivateKey)
      .Field("ssh_public_key", k.SSHPublicKey)
      .Field("public_key_fingerprint", k.PublicKeyFingerprint)
      .Field("ssh_private_key_fingerprint", k.SSHPrivateKeyFingerprint)
      .Field("password", k.Password)
      .Field("length", k.Length)
      .Field("remark", k.Remark);
  return r.Finish();
}

}  // namespace qel::keymanager
