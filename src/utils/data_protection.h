// Protection of secrets for the current user.
//
// Bytes are sealed with AES-256-GCM under a random 32-byte key kept in
// "secret.key" (0600) in the application directory, outside "config" and
// "scripts", so backups and exported data never carry the key. The key is made
// on first use; two processes making it at once end up sharing one key.
//
// Blob layout: version byte 1, 12-byte nonce, ciphertext, 16-byte tag.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

struct evp_cipher_ctx_st;

namespace qel::utils {

// Seals and opens any number of blobs with the key file at `key_path`: the key
// is read (or made) at the first call that needs it, and from then on one
// cipher context per direction serves every call, so a store can open
// thousands of secrets for the cost of little more than the cipher itself.
// Not thread-safe: one per thread.
class SecretCipher {
 public:
  explicit SecretCipher(std::filesystem::path key_path);

  // A blob of `plain` under a fresh nonce; the key file is created when missing.
  Result<std::string> Seal(std::string_view plain);

  // Opens a blob sealed with the same key; fails for any other key or damaged
  // data. A blob of the wrong shape fails before the key is looked at.
  Result<std::string> Open(std::string_view blob);

 private:
  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  using Context = std::unique_ptr<evp_cipher_ctx_st, ContextDeleter>;

  // `ctx` set up with the key for one direction, on first use.
  Result<evp_cipher_ctx_st*> Keyed(Context& ctx, bool seal);

  std::filesystem::path key_path_;
  Context seal_;
  Context open_;
};

// One SecretCipher(key_path).Seal(plain).
Result<std::string> ProtectData(std::string_view plain, const std::filesystem::path& key_path);

// One SecretCipher(key_path).Open(blob).
Result<std::string> UnprotectData(std::string_view blob, const std::filesystem::path& key_path);

// The key file of the current application directory.
Result<std::filesystem::path> UserSecretKeyPath();

// Reads the key, creating it atomically when missing.
Result<std::string> LoadOrCreateSecretKey(const std::filesystem::path& key_path);

}  // namespace qel::utils
