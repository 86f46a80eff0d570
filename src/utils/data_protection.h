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
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::utils {

// Seals `plain` with the key file at `key_path` (created when missing).
Result<std::string> ProtectData(std::string_view plain, const std::filesystem::path& key_path);

// Opens a blob made by ProtectData with the same key; fails for any other key or
// damaged data.
Result<std::string> UnprotectData(std::string_view blob, const std::filesystem::path& key_path);

// The key file of the current application directory.
Result<std::filesystem::path> UserSecretKeyPath();

// Reads the key, creating it atomically when missing.
Result<std::string> LoadOrCreateSecretKey(const std::filesystem::path& key_path);

}  // namespace qel::utils
