/*
 * Exercises KeyManager against its file config/keys.json: which file contents open, how older
 * plain secrets are read and then encrypted on the next write, the exact text and mode of a
 * written record, adding, updating and deleting keys, and how two managers on one file share
 * changes. The fixture's Open wraps NewKeyManager and records a test failure when opening fails.
 * WriteKeys and ReadKeys reach the file directly, so tests can plant contents before opening and
 * inspect what a write produced.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keymanager/fingerprint.h"
#include "keymanager/key_manager.h"
#include "testsupport/temp_app_dir.h"
#include "utils/json.h"
#include "utils/secret.h"

namespace qel::keymanager {
namespace {

using ::testing::StartsWith;

class KeyStoreTest : public ::testing::Test {
 protected:
  // Returns null after recording a failure, so a test that goes on to use the result stops there;
  // NewKeyManager takes no path and finds keys.json under the fixture's TempAppDir.
  std::unique_ptr<KeyManager> Open() {
    auto store = NewKeyManager();
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }
  void WriteKeys(const std::string& content) { dir_.WriteFile("config/keys.json", content); }
  std::string ReadKeys() { return dir_.ReadFile("config/keys.json"); }

  qel::testing::TempAppDir dir_;
};

TEST_F(KeyStoreTest, OpeningTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool opens;
    size_t keys;
  };
  // No file, no keys member or a null keys member all open empty; member and field names match
  // whatever their case and unknown fields are skipped, so the mixed-case record counts as one
  // key. Text that is not JSON, an empty file and a top-level array all refuse to open.
  const Case cases[] = {
      {"missing", std::nullopt, true, 0},
      {"object without keys", R"({"other": [1]})", true, 0},
      {"keys null", R"({"keys": null})", true, 0},
      {"mixed-case member and fields, unknown fields",
       R"({"Keys": [{"ID": 3, "Name": "old", "TYPE": "RSA", "colour": "red"}]})", true, 1},
      {"not JSON", "{keys", false, 0},
      {"empty file", "", false, 0},
      {"a list instead of an object", "[]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own TempAppDir, so one case's file never reaches the next.
    qel::testing::TempAppDir dir;
    if (c.file) dir.WriteFile("config/keys.json", *c.file);
    auto store = NewKeyManager();
    // A mismatch in whether the file opens ends the test, since a key count would then mean
    // nothing.
    ASSERT_EQ(store.has_value(), c.opens) << (store ? "" : store.error().message());
    if (store) {
      EXPECT_EQ((*store)->GetAllKeys().size(), c.keys);
    }
  }
}

TEST_F(KeyStoreTest, OlderPlainSecretsLoadAndAreProtectedOnNextWrite) {
  WriteKeys(R"({"keys": [{"id": 2, "name": "old", "type": "RSA", "ssh_private_key": "PLAIN KEY",
                "ssh_public_key": "ssh-rsa AAA", "password": "pp"}], "extra": 1})");
  auto store = Open();
  auto keys = store->GetAllKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].SSHPrivateKey, "PLAIN KEY");
  EXPECT_EQ(keys[0].Password, "pp");

  // Any change rewrites the whole file, and that is when secrets read as plain text get encrypted
  // with the ENC: prefix; top-level members other than keys are dropped in the same write.
  ASSERT_TRUE(store->UpdateKey(2, "renamed", ""));
  auto file = *utils::ParseJSON(ReadKeys());
  EXPECT_FALSE(file.contains("extra")) << "other top-level members are not kept";
  const auto& stored = file["keys"][0];
  EXPECT_THAT(stored["ssh_private_key"].get<std::string>(), StartsWith("ENC:"));
  EXPECT_THAT(stored["password"].get<std::string>(), StartsWith("ENC:"));
  // Decrypting the stored value gives back the original text, so the write encrypted the secret
  // rather than altering it.
  EXPECT_EQ(*utils::Decrypt(stored["ssh_private_key"].get<std::string>()), "PLAIN KEY");
  EXPECT_EQ(store->GetAllKeys()[0].SSHPrivateKey, "PLAIN KEY") << "results stay plain";
}

// A value that cannot be decrypted (another user's data) is kept exactly as read.
TEST_F(KeyStoreTest, UndecryptableSecretIsKeptAsRead) {
  const std::string foreign = "ENC:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  WriteKeys(R"({"keys": [{"id": 1, "name": "x", "ssh_private_key": ")" + foreign + R"("}]})");
  auto store = Open();
  EXPECT_EQ(store->GetAllKeys()[0].SSHPrivateKey, foreign);
  // After a write the foreign value is stored byte for byte, neither decrypted nor encrypted a
  // second time.
  ASSERT_TRUE(store->UpdateKey(1, "y", ""));
  EXPECT_EQ((*utils::ParseJSON(ReadKeys()))["keys"][0]["ssh_private_key"], foreign);
}

TEST_F(KeyStoreTest, FileFormatOfImportedRecord) {
  auto store = Open();
  auto key = store->AddImportedKey("a&b", "RSA", "ssh-rsa AAAA", "", "");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Remark, "Imported key");
  EXPECT_EQ(key->PublicKeyFingerprint, CalculateFingerprint("ssh-rsa AAAA"));
  std::string expected = "{\n  \"keys\": [\n    {\n      \"id\": 1,\n      \"name\": \"a\\u0026b\",\n"
                         "      \"created_at\": \"" + key->CreatedAt + "\",\n      \"type\": \"RSA\",\n"
                         "      \"ssh_private_key\": \"\",\n      \"ssh_public_key\": \"ssh-rsa AAAA\",\n"
                         "      \"public_key_fingerprint\": \"" + key->PublicKeyFingerprint + "\",\n"
                         "      \"remark\": \"Imported key\"\n    }\n  ]\n}";
  EXPECT_EQ(ReadKeys(), expected) << "no final newline; no length, private fingerprint or password";
  struct stat st{};
  ASSERT_EQ(::stat((dir_.config_dir() / "keys.json").c_str(), &st), 0);
  // Only the permission bits are compared: the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Even an empty public text gets a fingerprint.
  EXPECT_EQ(store->AddImportedKey("e", "RSA", "", "", "")->PublicKeyFingerprint, CalculateFingerprint(""));
}

TEST_F(KeyStoreTest, AddAndCreateWithExistingData) {
  auto store = Open();
  // AddKey keeps the password but drops the private key text given as its second argument, and
  // gives the same default remark as an import.
  auto added = store->AddKey("plain", "key text is dropped", "ECC", "pp");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->SSHPrivateKey, "");
  EXPECT_EQ(added->Password, "pp");
  EXPECT_EQ(added->Remark, "Imported key");
  // CreateKeyWithExistingData fingerprints both the public and the private text.
  auto existing = store->CreateKeyWithExistingData("ex", "Other", "PRIV", "PUB", "r");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->PublicKeyFingerprint, CalculateFingerprint("PUB"));
  EXPECT_EQ(existing->SSHPrivateKeyFingerprint, CalculateFingerprint("PRIV"));
  // The name check belongs to this method; the count of 3 below includes a second key named ex.
  EXPECT_EQ(store->CreateKeyWithExistingData("ex", "RSA", "", "", "").error().message(),
            "key name 'ex' already exists");
  // AddImportedKey and AddKey do not compare names.
  EXPECT_TRUE(store->AddImportedKey("ex", "RSA", "", "", ""));
  EXPECT_EQ(store->GetAllKeys().size(), 3u);
}

TEST_F(KeyStoreTest, UpdateAndDelete) {
  auto store = Open();
  ASSERT_TRUE(store->AddImportedKey("a", "RSA", "", "", ""));
  ASSERT_TRUE(store->AddImportedKey("b", "RSA", "", "", ""));
  // UpdateKey finds the key by id and names need not be unique, so renaming key 1 to b succeeds.
  EXPECT_TRUE(store->UpdateKey(1, "b", "renaming to a taken name is allowed"));
  EXPECT_EQ(store->UpdateKey(7, "x", "").error().message(), "key with ID 7 not found");

  // Saving the file text lets the next check prove that deleting an unknown id writes nothing.
  std::string before = ReadKeys();
  EXPECT_TRUE(store->DeleteKey(7)) << "an unknown id is not an error";
  EXPECT_EQ(ReadKeys(), before) << "and nothing is written";
  ASSERT_TRUE(store->DeleteKey(1));
  auto keys = store->GetAllKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Name, "b");
  // Ids 1 and 2 were handed out before, so the next key gets 3 even though only key 2 remains.
  EXPECT_EQ(store->AddImportedKey("c", "RSA", "", "", "")->ID, 3) << "ids only grow while open";
}

TEST_F(KeyStoreTest, ReloadAndCrossProcessChanges) {
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first->AddImportedKey("one", "RSA", "", "", ""));
  // second was opened before first added its key, yet the file ends with both keys, so a change
  // rereads the file before writing it.
  ASSERT_TRUE(second->AddImportedKey("two", "RSA", "", "", ""));
  EXPECT_EQ((*utils::ParseJSON(ReadKeys()))["keys"].size(), 2u) << "neither process lost the other's key";
  EXPECT_EQ(first->GetAllKeys().size(), 1u) << "reads use memory until the next change or Reload";
  ASSERT_TRUE(first->Reload());
  EXPECT_EQ(first->GetAllKeys().size(), 2u);

  // Unparsable text makes the next change fail instead of writing over it, and makes Reload fail;
  // after the failed Reload the manager holds no keys.
  WriteKeys("{not json");
  EXPECT_FALSE(first->AddImportedKey("three", "RSA", "", "", ""));
  EXPECT_EQ(ReadKeys(), "{not json") << "an unparsable file is never overwritten";
  EXPECT_FALSE(first->Reload());
  EXPECT_TRUE(first->GetAllKeys().empty());
}

}  // namespace
}  // namespace qel::keymanager
