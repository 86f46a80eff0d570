// The SSH key store: the list of `APIKey` records in memory, written whole to
// "keys.json" in the data folder after every change. Keys are generated here
// (RSA and ECDSA) or imported from pasted text (see key_import.h).
//
// Thread-safe: one reader-writer lock guards the list. GetAllKeys holds it shared
// and returns copies; every other operation holds it exclusively for its whole run
// (key generation, passphrase decryption and the file write included, so creating
// an 8192-bit key makes readers wait). Before a change the store re-reads the file
// under an exclusive file lock when another process changed it; a file that
// cannot be parsed is never overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "keymanager/api_key.h"
#include "utils/error.h"
#include "utils/store_file.h"

namespace qel::keymanager {

class KeyManager {
 public:
  // Opens the store. A missing file is an empty store; a file that cannot be read
  // or parsed fails with the reader's or decoder's error.
  static Result<std::unique_ptr<KeyManager>> Open();

  // Reads the file again; on failure (a missing file included) the list is left
  // empty and the next id unchanged.
  Result<void> Reload();

  std::vector<APIKey> GetAllKeys() const;
  std::filesystem::path GetFilePath() const { return file_.path(); }

  // Generates a key pair: type "RSA" with length 2048/3072/4096/8192, or "ECC" with
  // 256/384/521 (NIST P-curves). The private key is stored as PEM ("RSA PRIVATE
  // KEY" / "EC PRIVATE KEY"), encrypted with AES-256-CBC when `passphrase` is set.
  Result<APIKey> CreateKey(const std::string& name, const std::string& type, int64_t length,
                           const std::string& passphrase, const std::string& remark);

  // Imports a private key text; `type` empty or "API密钥" asks for detection.
  // Implemented in key_import.cpp.
  Result<APIKey> ImportKey(const std::string& name, const std::string& key_text,
                           const std::string& type, const std::string& passphrase);

  // Stores the texts as given, without checks (remark "Imported key").
  Result<APIKey> AddImportedKey(const std::string& name, const std::string& type,
                                const std::string& public_key, const std::string& private_key,
                                const std::string& passphrase);
  // Stores only name, type and passphrase; the key text is not kept.
  Result<APIKey> AddKey(const std::string& name, const std::string& key_text, const std::string& type,
                        const std::string& passphrase);
  Result<APIKey> CreateKeyWithExistingData(const std::string& name, const std::string& type,
                                           const std::string& private_key,
                                           const std::string& public_key, const std::string& remark);

  // Renames and re-remarks; "key with ID %d not found" when absent.
  Result<void> UpdateKey(int64_t id, const std::string& name, const std::string& remark);
  // An id that is not stored succeeds without writing.
  Result<void> DeleteKey(int64_t id);

 private:
  explicit KeyManager(std::filesystem::path path);

  Result<void> LoadFrom(const std::optional<std::string>& content, bool keep_higher_next_id);
  // Applies `change` to the current records and writes the file (StoreFile::Apply).
  utils::StoreChangeResult Commit(const std::function<Result<void>()>& change);
  Result<std::string> Serialize() const;
  bool NameTaken(const std::string& name) const;
  // Appends `key` with the next id and returns the stored copy.
  APIKey Append(APIKey key);

  mutable std::shared_mutex mu_;
  std::vector<APIKey> keys_;
  utils::StoreFile file_;
  int64_t next_id_ = 1;
};

inline Result<std::unique_ptr<KeyManager>> NewKeyManager() { return KeyManager::Open(); }

}  // namespace qel::keymanager
