#include "utils/secret.h"

#include "utils/base64.h"
#include "utils/data_protection.h"

namespace qel::utils {

bool IsEncrypted(std::string_view stored) { return stored.starts_with(kEncryptedPrefix); }

Result<std::string> Encrypt(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key_path = QEL_TRY(UserSecretKeyPath());
  auto blob = ProtectData(plain, key_path);
  if (!blob) return Fail(Error::Wrap("CryptProtectData failed", blob.error()));
  return std::string(kEncryptedPrefix) + Base64Encode(*blob);
}

Result<std::string> Decrypt(std::string_view stored) {
  if (stored.empty() || !IsEncrypted(stored)) return std::string(stored);
  auto blob = QEL_TRY(Base64Decode(stored.substr(kEncryptedPrefix.size())));
  auto key_path = QEL_TRY(UserSecretKeyPath());
  auto plain = UnprotectData(blob, key_path);
  if (!plain) return Fail(Error::Wrap("CryptUnprotectData failed", plain.error()));
  return std::move(*plain);
}

Result<std::string> ProtectForStore(std::string_view value) {
  if (IsEncrypted(value)) return std::string(value);
  return Encrypt(value);
}

std::string RevealFromStore(std::string_view stored) {
  auto plain = Decrypt(stored);
  return plain ? std::move(*plain) : std::string(stored);
}

}  // namespace qel::utils
