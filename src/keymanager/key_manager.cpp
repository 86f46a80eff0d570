/*
 * Keeps the key records in memory and mirrors them to a JSON file through a StoreFile. Open and
 * Reload fill the list with LoadFrom, which parses the file and restores the protected secret
 * fields. Every mutating method takes the exclusive lock, then passes a change lambda to Commit;
 * StoreFile::Apply may first reload the list from disk, then runs the change, then writes
 * Serialize's text. Ids come from next_id_, which Append advances. A change that refuses leaves
 * the file unwritten.
 */
#include "keymanager/key_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "keymanager/fingerprint.h"
#include "keymanager/key_generation.h"
#include "keymanager/key_log.h"
#include "keymanager/ssh_public_key.h"
#include "utils/json.h"
#include "utils/paths.h"
#include "utils/secret.h"
#include "utils/timefmt.h"

namespace qel::keymanager {
namespace {

// The file holds private keys and passphrases, so the store file is given owner-only read and
// write permission.
constexpr mode_t kStoreFileMode = 0600;
// Remark set by AddImportedKey and AddKey; CreateKeyWithExistingData stores the caller's remark
// instead.
constexpr std::string_view kImportedRemark = "Imported key";

std::string Now() { return utils::FormatLocalTime(std::chrono::system_clock::now()); }

// Only the first JSON value is parsed. A top-level value that is not an object fails, and an
// object without "keys" gives an empty list. The private key and password of each record are
// passed through RevealFromStore, pairing with Serialize, which applies ProtectForStore to the
// same two fields.
Result<std::vector<APIKey>> ParseKeysFile(std::string_view text) {
  auto json = QEL_TRY(utils::ParseFirstJSON(text));
  if (!json.is_object()) {
    return Fail(Error::Of(kErrInvalidArgument, "json: cannot unmarshal " + std::string(json.type_name()) +
                                                   " into Go value of type struct { Keys []keymanager.APIKey }"));
  }
  std::vector<APIKey> keys;
  if (const auto* list = utils::FindKey(json, "keys")) QEL_TRY(utils::DecodeJsonValue(*list, keys));
  for (auto& k : keys) {
    k.SSHPrivateKey = utils::RevealFromStore(k.SSHPrivateKey);
    k.Password = utils::RevealFromStore(k.Password);
  }
  return keys;
}

// The next id is one past the highest stored id, not the record count. Ids {1, 4, 2} give 5 and an
// empty list gives 1, so a deleted id is not reused while a higher id remains.
int64_t NextIdAfter(const std::vector<APIKey>& keys) {
  int64_t highest = 0;
  for (const auto& k : keys) highest = std::max(highest, k.ID);
  return highest + 1;
}

}  // namespace

KeyManager::KeyManager(std::filesystem::path path) : file_(std::move(path), kStoreFileMode) {}

Result<std::unique_ptr<KeyManager>> KeyManager::Open() {
  auto data_dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  std::unique_ptr<KeyManager> store(new KeyManager(data_dir / "keys.json"));
  auto content = QEL_TRY(store->file_.Load());
  QEL_TRY(store->LoadFrom(content, false));
  return store;
}

// A parse failure returns before keys_ or next_id_ is touched; no content means an empty list.
// With keep_higher_next_id, which Commit uses, next_id_ never goes down. For example, next_id_ 6
// and a reloaded file whose highest id is 3 keep 6, so ids this process already handed out are not
// given again.
Result<void> KeyManager::LoadFrom(const std::optional<std::string>& content, bool keep_higher_next_id) {
  std::vector<APIKey> keys;
  if (content) keys = QEL_TRY(ParseKeysFile(*content));
  keys_ = std::move(keys);
  int64_t after = NextIdAfter(keys_);
  next_id_ = keep_higher_next_id ? std::max(next_id_, after) : after;
  return {};
}

// keys_ is cleared first, so a failed read or parse leaves the list empty. A missing file becomes
// an ENOENT error here, whereas Open treats it as an empty store.
Result<void> KeyManager::Reload() {
  std::unique_lock lock(mu_);
  keys_.clear();
  auto content = QEL_TRY(file_.Load());
  if (!content) return Fail(Error::FromErrno("open " + file_.path().string(), ENOENT));
  return LoadFrom(content, false);
}

// The first callback reloads keys_ when StoreFile::Apply finds the file changed, keeping the
// higher next id. `change` then edits keys_, and Serialize produces the text to write. All three
// touch keys_ or next_id_, so callers hold mu_ exclusively around this call.
utils::StoreChangeResult KeyManager::Commit(const std::function<Result<void>()>& change) {
  return file_.Apply(
      [this](const std::optional<std::string>& content) { return LoadFrom(content, true); }, change,
      [this] { return Serialize(); });
}

// Each record is copied before its secret fields are protected, so the in-memory list keeps the
// plain private key and password. A failure to protect any field aborts the whole text, and
// nothing is written.
Result<std::string> KeyManager::Serialize() const {
  utils::Json list = utils::Json::array();
  for (const auto& k : keys_) {
    APIKey stored = k;
    stored.SSHPrivateKey = QEL_TRY(utils::ProtectForStore(k.SSHPrivateKey));
    stored.Password = QEL_TRY(utils::ProtectForStore(k.Password));
    list.push_back(ToJson(stored));
  }
  utils::Json file = utils::Json::object();
  file["keys"] = std::move(list);
  return utils::ToGoJSON(file, utils::JsonStyle::kIndented, utils::FinalNewline::kNo);
}

// Exact, case-sensitive comparison against every stored name.
bool KeyManager::NameTaken(const std::string& name) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const APIKey& k) { return k.Name == name; });
}

// Any ID or CreatedAt the caller set is overwritten. The returned copy is the one callers report
// back.
APIKey KeyManager::Append(APIKey key) {
  key.ID = next_id_++;
  key.CreatedAt = Now();
  keys_.push_back(key);
  return key;
}

std::vector<APIKey> KeyManager::GetAllKeys() const {
  std::shared_lock lock(mu_);
  return keys_;
}

Result<APIKey> KeyManager::CreateKey(const std::string& name, const std::string& type, int64_t length,
                                     const std::string& passphrase, const std::string& remark) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Starting to create new key: name={}, type={}, length={}", name, type, length);
  // Generation can take seconds (8192-bit RSA): it runs before the file lock is
  // taken, so other processes are not held up; the name is checked again after a
  // possible reload.
  if (NameTaken(name)) return Fail("key name '" + name + "' already exists");
  auto pair = GenerateKeyPair(type, length);
  if (!pair) {
    QEL_KEYLOG("Error generating key pair: {}", pair.error().message());
    return Fail(pair.error());
  }
  QEL_KEYLOG("Successfully generated key pair for {}", name);
  auto public_line = AuthorizedKeyLine(pair->get());
  if (!public_line) {
    QEL_KEYLOG("Error creating SSH public key: {}", public_line.error().message());
    return Fail(public_line.error());
  }
  const bool rsa = type == "RSA";
  auto pem = EncodePrivateKeyPEM(pair->get(), passphrase);
  if (!pem) {
    QEL_KEYLOG("Error encoding {} private key: {}", rsa ? "RSA" : "ECC", pem.error().message());
    return Fail(pem.error());
  }
  QEL_KEYLOG("Successfully encoded {} private key in {} format for {}", rsa ? "RSA" : "ECC",
             rsa ? "RSA PRIVATE KEY" : "EC PRIVATE KEY", name);
  QEL_KEYLOG("Successfully encoded PEM keys for {}", name);
  APIKey key;
  key.Name = name;
  key.Type = type;
  key.SSHPrivateKey = std::move(*pem);
  key.SSHPublicKey = std::move(*public_line);
  // Both fingerprints are taken from the texts exactly as stored: the public one from the
  // authorized-keys line, the private one from the PEM, which is encrypted when a passphrase is
  // given.
  key.PublicKeyFingerprint = CalculateFingerprint(key.SSHPublicKey);
  key.SSHPrivateKeyFingerprint = CalculateFingerprint(key.SSHPrivateKey);
  key.Password = passphrase;
  key.Length = length;
  key.Remark = remark;
  APIKey created;
  // The key is fully built before the change runs. The change repeats the name check against the
  // possibly reloaded list, and `created` receives the stored copy with its id and time.
  auto committed = Commit([&]() -> Result<void> {
    if (NameTaken(name)) return Fail("key name '" + name + "' already exists");
    created = Append(std::move(key));
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("", &KeyLog(), "Error saving key to file"));
  QEL_KEYLOG("Successfully created and saved key: {} (ID: {})", created.Name, created.ID);
  return created;
}

Result<APIKey> KeyManager::AddImportedKey(const std::string& name, const std::string& type,
                                          const std::string& public_key, const std::string& private_key,
                                          const std::string& passphrase) {
  std::unique_lock lock(mu_);
  APIKey created;
  // This change does no name check and leaves the private key fingerprint and length unset.
  auto committed = Commit([&]() -> Result<void> {
    APIKey key;
    key.Name = name;
    key.Type = type;
    key.SSHPrivateKey = private_key;
    key.SSHPublicKey = public_key;
    key.PublicKeyFingerprint = CalculateFingerprint(public_key);
    key.Password = passphrase;
    key.Remark = kImportedRemark;
    created = Append(std::move(key));
    return {};
  });
  // Only the underlying error is returned; nothing is written to the key log here.
  if (!committed) return Fail(committed.error().error);
  return created;
}

Result<APIKey> KeyManager::AddKey(const std::string& name, const std::string& /*key_text*/,
                                  const std::string& type, const std::string& passphrase) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Adding new key: name={}, type={}", name, type);
  APIKey created;
  // key_text is not used, so the record carries no key text and no fingerprints.
  auto committed = Commit([&]() -> Result<void> {
    APIKey key;
    key.Name = name;
    key.Type = type;
    key.Password = passphrase;
    key.Remark = kImportedRemark;
    created = Append(std::move(key));
    return {};
  });
  if (!committed) {
    QEL_KEYLOG("Error saving key to file: {}", committed.error().error.message());
    return Fail(committed.error().error);
  }
  QEL_KEYLOG("Successfully added key: {} (ID: {})", created.Name, created.ID);
  return created;
}

Result<APIKey> KeyManager::CreateKeyWithExistingData(const std::string& name, const std::string& type,
                                                     const std::string& private_key,
                                                     const std::string& public_key, const std::string& remark) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Starting to create key with existing data: name={}, type={}", name, type);
  APIKey created;
  auto committed = Commit([&]() -> Result<void> {
    // The check runs inside the change, after any reload. A taken name therefore refuses the
    // change, and the file is not written.
    if (NameTaken(name)) return Fail("key name '" + name + "' already exists");
    APIKey key;
    key.Name = name;
    key.Type = type;
    key.SSHPrivateKey = private_key;
    key.SSHPublicKey = public_key;
    key.PublicKeyFingerprint = CalculateFingerprint(public_key);
    key.SSHPrivateKeyFingerprint = CalculateFingerprint(private_key);
    key.Remark = remark;
    created = Append(std::move(key));
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("", &KeyLog(), "Error saving key to file"));
  QEL_KEYLOG("Successfully created key with existing data: {} (ID: {})", created.Name, created.ID);
  return created;
}

Result<void> KeyManager::UpdateKey(int64_t id, const std::string& name, const std::string& remark) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Updating key: ID={}, new name={}, new remark={}", id, name, remark);
  std::string old_name;
  // old_name is taken inside the change, so the log line shows the name as it was in the possibly
  // reloaded list. The new name is not compared with other keys.
  auto committed = Commit([&]() -> Result<void> {
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const APIKey& k) { return k.ID == id; });
    if (it == keys_.end()) {
      QEL_KEYLOG("Key with ID {} not found for update", id);
      return Fail(Error::Of(kErrNotFound, "key with ID " + std::to_string(id) + " not found"));
    }
    old_name = it->Name;
    it->Name = name;
    it->Remark = remark;
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("", &KeyLog(), "Error saving updated key to file"));
  QEL_KEYLOG("Successfully updated key: ID={}, old name={}, new name={}", id, old_name, name);
  return {};
}

Result<void> KeyManager::DeleteKey(int64_t id) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Deleting key: ID={}", id);
  std::optional<std::string> removed_name;
  auto committed = Commit([&]() -> Result<void> {
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const APIKey& k) { return k.ID == id; });
    if (it == keys_.end()) {
      QEL_KEYLOG("Key with ID {} not found for deletion", id);
      // Not an error for the caller; refusing here only skips the write.
      return Fail(Error::Of(kErrNotFound, "not found"));
    }
    // The name is copied before erase, which invalidates `it`.
    removed_name = it->Name;
    keys_.erase(it);
    return {};
  });
  if (!committed) {
    if (committed.error().kind == utils::StoreChangeError::Kind::kRefused) return {};  // nothing to delete
    return Fail(committed.error().Reported("", &KeyLog(), "Error saving after deleting key"));
  }
  QEL_KEYLOG("Successfully deleted key: ID={}, name={}", id, *removed_name);
  return {};
}

}  // namespace qel::keymanager
