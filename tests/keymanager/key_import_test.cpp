// ImportKey against keys made by the real tools (openssl, ssh-keygen) at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keymanager/fingerprint.h"
#include "keymanager/key_import.h"
#include "keymanager/key_manager.h"
#include "keymanager/key_tools.h"
#include "testsupport/temp_app_dir.h"

namespace qel::keymanager {
namespace {

constexpr const char* kEncryptedError = "private key appears to be encrypted, please provide passphrase";
constexpr const char* kPassphraseError = "failed to parse private key: incorrect passphrase or invalid key format";
constexpr const char* kUnknownError = "could not detect key type from provided content";

class KeyImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools_ = new testing::KeyTools();
    const char* kMake = R"(
      set -e
      openssl genrsa -traditional -out rsa_pkcs1.pem 2048 2>/dev/null
      openssl ecparam -name prime256v1 -genkey -noout -out ec_sec1.pem
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_pkcs8.pem 2>/dev/null
      openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec_pkcs8.pem
      openssl genpkey -algorithm ed25519 -out ed25519_pkcs8.pem
      openssl rsa -in rsa_pkcs1.pem -traditional -aes256 -passout pass:right -out rsa_aes256.pem 2>/dev/null
      openssl rsa -in rsa_pkcs1.pem -traditional -des -passout pass:right -provider legacy -provider default -out rsa_des.pem 2>/dev/null
      openssl ec -in ec_sec1.pem -des3 -passout pass:right -out ec_des3.pem 2>/dev/null
      openssl ec -in ec_sec1.pem -aes128 -passout pass:right -out ec_aes128.pem 2>/dev/null
      openssl pkcs8 -topk8 -in rsa_pkcs1.pem -v2 aes256 -passout pass:right -out rsa_pkcs8_enc.pem
      openssl rsa -in rsa_pkcs1.pem -pubout -out rsa_pub_pkix.pem 2>/dev/null
      openssl rsa -in rsa_pkcs1.pem -RSAPublicKey_out -out rsa_pub_pkcs1.pem 2>/dev/null
      openssl ec -in ec_sec1.pem -pubout 2>/dev/null | sed 's/PUBLIC KEY/EC PUBLIC KEY/' > ec_pub.pem
      openssl req -x509 -new -key rsa_pkcs1.pem -subj /CN=qel -days 1 -out rsa_cert.pem
      openssl req -x509 -new -key ec_sec1.pem -subj /CN=qel -days 1 -out ec_cert.pem
      ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f ssh_rsa_pem
      ssh-keygen -q -t rsa -b 2048 -N '' -f ssh_rsa
      ssh-keygen -q -t ecdsa -b 521 -N '' -f ssh_ecdsa
      ssh-keygen -q -t ed25519 -N '' -f ssh_ed25519
      ssh-keygen -q -t rsa -b 2048 -N secret -f ssh_rsa_enc
      for k in rsa_pkcs1.pem ec_sec1.pem rsa_pkcs8.pem ec_pkcs8.pem ssh_rsa_pem; do
        openssl pkey -in $k -pubout -out $k.pkix
      done
      for k in ssh_rsa ssh_ecdsa; do ssh-keygen -e -m PKCS8 -f $k.pub > $k.pkix; done
    )";
    tools_->Run(kMake);
  }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  static std::string Read(const std::string& name) { return tools_->Read(name); }
  // The authorized-keys line OpenSSH makes from a PKIX public key file.
  static std::string SSHLine(const std::string& pkix_file) {
    return tools_->Run("ssh-keygen -i -m PKCS8 -f " + pkix_file);
  }

  static testing::KeyTools* tools_;
};
testing::KeyTools* KeyImportTest::tools_ = nullptr;

enum class PublicForm { kSSHLine, kPKIXText };
enum class FingerprintOf { kPKIXText, kInput };

struct ImportCase {
  std::string what{};
  std::string file{};
  std::string passphrase{};
  std::string error{};     // empty: imported
  std::string type{};      // detected type
  PublicForm public_form = PublicForm::kSSHLine;
  FingerprintOf fingerprint_of = FingerprintOf::kPKIXText;
  std::string pkix{};      // file holding the expected PKIX public key text
  std::string prefix{};    // text put before the key
};

TEST_F(KeyImportTest, OutcomeByInputForm) {
  constexpr auto kSSHLine = PublicForm::kSSHLine;
  constexpr auto kPKIX = PublicForm::kPKIXText;
  constexpr auto kFromPKIX = FingerprintOf::kPKIXText;
  constexpr auto kInput = FingerprintOf::kInput;
  const ImportCase cases[] = {
      // Unencrypted PKCS#1, SEC1, PKCS#8: imported; a passphrase given anyway is stored.
      {"PKCS#1 RSA", "rsa_pkcs1.pem", "", "", "RSA", kSSHLine, kFromPKIX, "rsa_pkcs1.pem.pkix"},
      {"PKCS#1 RSA with unused passphrase", "rsa_pkcs1.pem", "unused", "", "RSA", kSSHLine, kFromPKIX,
       "rsa_pkcs1.pem.pkix"},
      {"PKCS#1 RSA from ssh-keygen -m PEM", "ssh_rsa_pem", "", "", "RSA", kSSHLine, kFromPKIX, "ssh_rsa_pem.pkix"},
      {"SEC1 EC", "ec_sec1.pem", "", "", "ECC", kSSHLine, kFromPKIX, "ec_sec1.pem.pkix"},
      {"PKCS#8 RSA", "rsa_pkcs8.pem", "", "", "RSA", kSSHLine, kFromPKIX, "rsa_pkcs8.pem.pkix"},
      {"PKCS#8 EC P-384", "ec_pkcs8.pem", "x", "", "ECC", kSSHLine, kFromPKIX, "ec_pkcs8.pem.pkix"},
      {"text before the PEM block is skipped", "rsa_pkcs1.pem", "", "", "RSA", kSSHLine, kFromPKIX,
       "rsa_pkcs1.pem.pkix", "my server key:\n"},
      // Legacy-encrypted PEM (DEK-Info): the fingerprint is of the whole input.
      {"AES-256 PKCS#1 without passphrase", "rsa_aes256.pem", "", kEncryptedError},
      {"AES-256 PKCS#1 right passphrase", "rsa_aes256.pem", "right", "", "RSA", kSSHLine, kInput,
       "rsa_pkcs1.pem.pkix"},
      {"AES-256 PKCS#1 wrong passphrase", "rsa_aes256.pem", "wrong", kPassphraseError},
      {"DES PKCS#1 right passphrase", "rsa_des.pem", "right", "", "RSA", kSSHLine, kInput, "rsa_pkcs1.pem.pkix"},
      {"DES PKCS#1 wrong passphrase", "rsa_des.pem", "wrong", kPassphraseError},
      {"3DES SEC1 right passphrase", "ec_des3.pem", "right", "", "ECC", kSSHLine, kInput, "ec_sec1.pem.pkix"},
      {"AES-128 SEC1 right passphrase", "ec_aes128.pem", "right", "", "ECC", kSSHLine, kInput,
       "ec_sec1.pem.pkix"},
      {"AES-128 SEC1 without passphrase", "ec_aes128.pem", "", kEncryptedError},
      // Unencrypted OpenSSH keys: the public key is kept as PKIX text.
      {"OpenSSH RSA", "ssh_rsa", "", "", "RSA", kPKIX, kFromPKIX, "ssh_rsa.pkix"},
      {"OpenSSH RSA with unused passphrase", "ssh_rsa", "x", "", "RSA", kPKIX, kFromPKIX, "ssh_rsa.pkix"},
      {"OpenSSH ECDSA P-521", "ssh_ecdsa", "", "", "ECC", kPKIX, kFromPKIX, "ssh_ecdsa.pkix"},
      // What detection cannot place.
      {"OpenSSH Ed25519", "ssh_ed25519", "", kUnknownError},
      {"OpenSSH encrypted", "ssh_rsa_enc", "secret", kUnknownError},
      {"PKCS#8 Ed25519", "ed25519_pkcs8.pem", "", kUnknownError},
      {"ENCRYPTED PRIVATE KEY", "rsa_pkcs8_enc.pem", "right", kUnknownError},
      // Public keys only.
      {"authorized-keys line", "ssh_rsa.pub", "", kEncryptedError},
      {"authorized-keys line with passphrase", "ssh_rsa.pub", "x", kPassphraseError},
      {"PUBLIC KEY", "rsa_pub_pkix.pem", "", kEncryptedError},
      {"PUBLIC KEY with passphrase", "rsa_pub_pkix.pem", "x", kPassphraseError},
      {"RSA CERTIFICATE", "rsa_cert.pem", "", kEncryptedError},
      {"EC CERTIFICATE with passphrase", "ec_cert.pem", "x", kPassphraseError},
      {"RSA PUBLIC KEY", "rsa_pub_pkcs1.pem", "", kEncryptedError},
      {"EC PUBLIC KEY", "ec_pub.pem", "x", kPassphraseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qel::testing::TempAppDir dir;
    auto store = std::move(*NewKeyManager());
    const std::string input = c.prefix + Read(c.file);
    ASSERT_FALSE(input.empty());
    auto key = store->ImportKey("imported", input, std::string(kDetectKeyTypeLabel), c.passphrase);
    if (!c.error.empty()) {
      ASSERT_FALSE(key) << "imported as " << key->Type;
      EXPECT_EQ(key.error().message(), c.error);
      EXPECT_TRUE(store->GetAllKeys().empty());
      continue;
    }
    ASSERT_TRUE(key) << key.error().message();
    const std::string pkix = Read(c.pkix);
    EXPECT_EQ(key->Type, c.type);
    EXPECT_EQ(key->SSHPrivateKey, input) << "stored exactly as given";
    EXPECT_EQ(key->Password, c.passphrase);
    EXPECT_EQ(key->SSHPublicKey, c.public_form == PublicForm::kSSHLine ? SSHLine(c.pkix) : pkix);
    EXPECT_EQ(key->PublicKeyFingerprint,
              CalculateFingerprint(c.fingerprint_of == FingerprintOf::kPKIXText ? pkix : input));
    EXPECT_EQ(key->SSHPrivateKeyFingerprint, CalculateFingerprint(input));
    EXPECT_EQ(key->Remark, "Imported key");
    EXPECT_EQ(key->Length, 0);
    EXPECT_EQ(store->GetAllKeys().size(), 1u);
  }
}

TEST_F(KeyImportTest, RefusalsBeforeParsing) {
  qel::testing::TempAppDir dir;
  auto store = std::move(*NewKeyManager());
  const std::string rsa = Read("rsa_pkcs1.pem");
  ASSERT_TRUE(store->ImportKey("first", rsa, "", ""));
  struct Case {
    std::string name, text, type, error;
  };
  const Case cases[] = {
      {"first", Read("ec_sec1.pem"), "", "key name 'first' already exists"},
      {"second", rsa, "", "SSH private key with this fingerprint already exists"},
      {"third", rsa, "SSH", "unsupported key type: SSH. Only RSA and ECC keys are supported"},
      {"fourth", "just ssh-rsa somewhere", "", kEncryptedError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto key = store->ImportKey(c.name, c.text, c.type, "");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), c.error);
  }
  // One more trailing newline makes a different text, and so a different key record.
  EXPECT_TRUE(store->ImportKey("second", rsa + "\n", "", ""));
  EXPECT_EQ(store->GetAllKeys().size(), 2u);
}

TEST_F(KeyImportTest, ExplicitTypeSkipsDetection) {
  qel::testing::TempAppDir dir;
  auto store = std::move(*NewKeyManager());
  auto right = store->ImportKey("b", Read("ec_pkcs8.pem"), "ECC", "");
  ASSERT_TRUE(right) << right.error().message();
  EXPECT_EQ(right->SSHPublicKey, SSHLine("ec_pkcs8.pem.pkix"));
}

TEST_F(KeyImportTest, DetectKeyTypeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {Read("rsa_pkcs1.pem"), "RSA"},       {Read("ec_sec1.pem"), "ECC"},
      {Read("rsa_pkcs8.pem"), "RSA"},       {Read("ec_pkcs8.pem"), "ECC"},
      {Read("rsa_aes256.pem"), "RSA"},      {Read("ssh_rsa"), "RSA"},
      {Read("ssh_ecdsa"), "ECC"},           {Read("ssh_ed25519"), "Unknown"},
      {Read("ssh_rsa_enc"), "Unknown"},     {Read("ed25519_pkcs8.pem"), "Unknown"},
      {Read("rsa_pub_pkix.pem"), "RSA"},    {Read("ec_cert.pem"), "ECC"},
      {Read("rsa_pub_pkcs1.pem"), "RSA"},   {Read("ec_pub.pem"), "ECC"},
      {Read("ssh_ecdsa.pub"), "ECC"},       {"ssh-rsa AAAA", "RSA"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nbroken", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(DetectKeyType(text), type) << text.substr(0, 60);
}

}  // namespace
}  // namespace qel::keymanager
