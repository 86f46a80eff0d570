/*
 * Implements the ENC: store format on a lazily built SecretCipher. Encrypt seals the text and
 * base64-encodes it, Decrypt reverses that, and the two store rules build on them. Each free
 * function runs once on a fresh codec.
 */
#include "utils/secret.h"

#include "utils/base64.h"

namespace qel::utils {

bool IsEncrypted(std::string_view stored) { return stored.starts_with(kEncryptedPrefix); }

Result<SecretCipher*> SecretCodec::Cipher() {
  // Built on first use. When UserSecretKeyPath fails, nothing is kept and the next call tries
  // again.
  if (!cipher_) cipher_.emplace(QEL_TRY(UserSecretKeyPath()));
  return &*cipher_;
}

Result<std::string> SecretCodec::Encrypt(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto* cipher = QEL_TRY(Cipher());
  auto blob = cipher->Seal(plain);
  if (!blob) return Fail(Error::Wrap("CryptProtectData failed", blob.error()));
  return std::string(kEncryptedPrefix) + Base64Encode(*blob);
}

Result<std::string> SecretCodec::Decrypt(std::string_view stored) {
  if (stored.empty() || !IsEncrypted(stored)) return std::string(stored);
  // The payload is decoded before the cipher is built, so malformed base64 fails without building
  // it.
  auto blob = QEL_TRY(Base64Decode(stored.substr(kEncryptedPrefix.size())));
  auto* cipher = QEL_TRY(Cipher());
  auto plain = cipher->Open(blob);
  if (!plain) return Fail(Error::Wrap("CryptUnprotectData failed", plain.error()));
  return std::move(*plain);
}

Result<std::string> SecretCodec::ProtectForStore(std::string_view value) {
  if (IsEncrypted(value)) return std::string(value);
  return Encrypt(value);
}

std::string SecretCodec::RevealFromStore(std::string_view stored) {
  auto plain = Decrypt(stored);
  // Any failure, whether in base64 or in the cipher, returns the stored text unchanged.
  return plain ? std::move(*plain) : std::string(stored);
}

Result<std::string> Encrypt(std::string_view plain) { return SecretCodec().Encrypt(plain); }
Result<std::string> Decrypt(std::string_view stored) { return SecretCodec().Decrypt(stored); }
Result<std::string> ProtectForStore(std::string_view value) { return SecretCodec().ProtectForStore(value); }
std::string RevealFromStore(std::string_view stored) { return SecretCodec().RevealFromStore(stored); }

}  // namespace qel::utils
