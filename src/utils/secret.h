// The stored form of secrets: "ENC:" followed by standard base64 of a blob that
// only the current user can open (see data_protection.h).
//
// The free functions are thread-safe; a SecretCodec belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/data_protection.h"
#include "utils/error.h"

namespace qel::utils {

inline constexpr std::string_view kEncryptedPrefix = "ENC:";

// The functions below for many values in a row, as a store loading or saving
// thousands of secrets needs them: the key file is located and its key read
// once, at the first value that needs the key, and one cipher serves every
// value after. Results and errors are those of the free functions, each of
// which is one call of a fresh codec. Not thread-safe.
class SecretCodec {
 public:
  Result<std::string> Encrypt(std::string_view plain);
  Result<std::string> Decrypt(std::string_view stored);
  Result<std::string> ProtectForStore(std::string_view value);
  std::string RevealFromStore(std::string_view stored);

 private:
  Result<SecretCipher*> Cipher();

  std::optional<SecretCipher> cipher_;
};

// "ENC:..." for a non-empty text; the empty text stays empty.
Result<std::string> Encrypt(std::string_view plain);

// Undoes Encrypt. Text without the "ENC:" prefix (values stored before secrets
// were protected) comes back unchanged. A base64 fault is the decoder's error as
// it stands; a blob of another key fails with "CryptUnprotectData failed: ...",
// the text every caller and the page know for it.
Result<std::string> Decrypt(std::string_view stored);

// True when `stored` is in the protected form.
bool IsEncrypted(std::string_view stored);

// The store rule for writing a secret field: a value already in "ENC:" form (one
// that could not be decrypted when read, e.g. another user's data) is written
// unchanged, anything else goes through Encrypt.
Result<std::string> ProtectForStore(std::string_view value);

// The store rule for reading a secret field: Decrypt, and a value that cannot be
// decrypted is kept exactly as read so that nothing is lost on the next write.
std::string RevealFromStore(std::string_view stored);

}  // namespace qel::utils
