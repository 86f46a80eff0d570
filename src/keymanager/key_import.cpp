#include "keymanager/key_import.h"

#include <mutex>

#include <openssl/crypto.h>

#include "keymanager/fingerprint.h"
#include "keymanager/key_codec.h"
#include "keymanager/key_log.h"
#include "keymanager/key_manager.h"
#include "keymanager/openssh_key.h"
#include "keymanager/pem_block.h"
#include "keymanager/ssh_public_key.h"

namespace qel::keymanager {
namespace {

constexpr std::string_view kOpenSSHMarker = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSSHBlock = "OPENSSH PRIVATE KEY";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string KindOf(const EVP_PKEY* key) {
  if (IsRSA(key)) return "RSA";
  if (IsECDSA(key)) return "ECC";
  return "Unknown";
}

std::string KindOf(const Result<PkeyPtr>& key) { return key ? KindOf(key->get()) : "Unknown"; }

// A parsed key unless it is of the wanted kind: then null (no key, no failure).
PkeyPtr KeepKind(Result<PkeyPtr> key, std::string_view type) {
  if (!key || KindOf(key->get()) != type) return nullptr;
  return std::move(*key);
}

// For texts without a telling PEM block (authorized-keys lines among them). An
// OpenSSH marker without a readable block holds no key either: "Unknown".
std::string TextSearch(std::string_view text) {
  if (Contains(text, "ssh-rsa")) return "RSA";
  if (Contains(text, "ecdsa-sha2-")) return "ECC";
  return "Unknown";
}

// PKCS#1/SEC1 first, then PKCS#8, keeping only keys of `type`.
PkeyPtr ReadTypedOrPKCS8(std::string_view der, std::string_view type) {
  auto first = type == "ECC" ? ParseSEC1PrivateKey(der) : ParsePKCS1PrivateKey(der);
  if (first) return KeepKind(std::move(first), type);
  return KeepKind(ParsePKCS8PrivateKey(der), type);
}

}  // namespace

std::string DetectKeyType(std::string_view text) {
  auto block = FirstPemBlock(text);
  if (!block) return TextSearch(text);
  const std::string& t = block->type;
  if (t == "PUBLIC KEY") return KindOf(ParsePKIXPublicKey(block->bytes));
  if (t == "CERTIFICATE") return KindOf(ParseCertificatePublicKey(block->bytes));
  if (t == "EC PUBLIC KEY" || t == "EC PRIVATE KEY") return "ECC";
  if (t == "RSA PUBLIC KEY" || t == "RSA PRIVATE KEY") return "RSA";
  if (t == kOpenSSHBlock) {
    if (auto key = ParseOpenSSHPrivateKey(block->bytes)) {
      return key->public_key ? KindOf(key->public_key.get()) : "Unknown";
    }
    // An encrypted OpenSSH key cannot be read here: treat it as PKCS#8 (which
    // finds nothing), like any block of unknown content.
  }
  if (t == "PRIVATE KEY" || t == kOpenSSHBlock) return KindOf(ParsePKCS8PrivateKey(block->bytes));
  return TextSearch(text);
}

Result<std::string> ExtractPublicKey(std::string_view text, std::string_view type) {
  auto block = FirstPemBlock(text);
  if (!block) {
    if (Contains(text, kOpenSSHMarker)) return Fail("ssh: no key found");
    return std::string(text);
  }
  const std::string& t = block->type;
  if (t == "CERTIFICATE") {
    auto key = QEL_TRY(ParseCertificatePublicKey(block->bytes));
    return PKIXPublicKeyPEM(key.get());
  }
  if (t != "PRIVATE KEY" && t != "EC PRIVATE KEY" && t != "RSA PRIVATE KEY" && t != kOpenSSHBlock) {
    return std::string(text);
  }
  if (t == kOpenSSHBlock) {
    auto key = QEL_TRY(ParseOpenSSHPrivateKey(block->bytes));
    if (!key.public_key) return Fail("unsupported key type: " + key.kind);
    return PKIXPublicKeyPEM(key.public_key.get());
  }
  Result<PkeyPtr> key = Fail("unsupported key type: " + std::string(type));
  if (type == "RSA" || Contains(t, "RSA")) {
    key = ParsePKCS1PrivateKey(block->bytes);
    if (!key) key = ParsePKCS8PrivateKey(block->bytes);
  } else if (type == "ECC" || Contains(t, "EC")) {
    key = ParseSEC1PrivateKey(block->bytes);
    if (!key) key = ParsePKCS8PrivateKey(block->bytes);
  }
  if (!key) return Fail(key.error());
  if (!IsRSA(key->get()) && !IsECDSA(key->get())) {
    return Fail(std::string("unsupported key type: ") + EVP_PKEY_get0_type_name(key->get()));
  }
  return PKIXPublicKeyPEM(key->get());
}

Result<PkeyPtr> ParsePrivateKey(std::string_view text, std::string_view type) {
  auto block = FirstPemBlock(text);
  if (!block) {
    if (Contains(text, kOpenSSHMarker)) return Fail("failed to parse OpenSSH private key: ssh: no key found");
    return Fail("not a valid PEM or OpenSSH format");
  }
  const bool ecc = type == "ECC";
  const std::string_view own_block = ecc ? "EC PRIVATE KEY" : "RSA PRIVATE KEY";
  if (block->type != own_block && !Contains(block->type, "PRIVATE KEY")) {
    return Fail(ecc ? "not a valid ECC private key format" : "not a valid RSA private key format");
  }
  if (block->type == own_block) {
    return ecc ? ParseSEC1PrivateKey(block->bytes) : ParsePKCS1PrivateKey(block->bytes);
  }
  return KeepKind(ParsePKCS8PrivateKey(block->bytes), type);
}

Result<PkeyPtr> ParsePrivateKeyWithPassword(std::string_view text, std::string_view type,
                                            std::string_view passphrase) {
  auto block = FirstPemBlock(text);
  if (block && PemHeader(*block, "DEK-Info")) {
    auto plain = DecryptLegacyPemBlock(*block, passphrase);
    if (!plain) return Fail(Error::Wrap("incorrect passphrase", plain.error()));
    PkeyPtr key = ReadTypedOrPKCS8(*plain, type);
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!key) return Fail("failed to parse decrypted key");
    return key;
  }
  if (Contains(text, kOpenSSHMarker)) {
    // Reached only when the marker is there but no block reads (parsePrivateKey
    // takes every OpenSSH block as "no key"): there is nothing to decrypt.
    if (!block || block->type != kOpenSSHBlock) {
      return Fail("failed to parse OpenSSH encrypted private key: ssh: no key found");
    }
    auto key = ParseOpenSSHPrivateKey(block->bytes);
    if (!key) return Fail(Error::Wrap("failed to parse OpenSSH encrypted private key", key.error()));
    if (!key->public_key || KindOf(key->public_key.get()) != type) {
      return Fail("failed to parse OpenSSH encrypted private key: ssh: key type does not match");
    }
    return std::move(key->public_key);
  }
  return Fail("key is not encrypted or not in supported format");
}

Result<APIKey> KeyManager::ImportKey(const std::string& name, const std::string& key_text, const std::string& type,
                                     const std::string& passphrase) {
  std::unique_lock lock(mu_);
  QEL_KEYLOG("Starting to import key: name={}, type={}", name, type);
  if (NameTaken(name)) return Fail("key name '" + name + "' already exists");

  std::string key_type = type;
  if (key_type.empty() || key_type == kDetectKeyTypeLabel) {
    key_type = DetectKeyType(key_text);
    QEL_KEYLOG("Detected key type for {}: {}", name, key_type);
    if (key_type == "Unknown") {
      return Fail(Error::Of(kErrInvalidArgument, "could not detect key type from provided content"));
    }
  }
  if (key_type != "RSA" && key_type != "ECC") {
    return Fail(Error::Of(kErrInvalidArgument,
                          "unsupported key type: " + key_type + ". Only RSA and ECC keys are supported"));
  }

  std::string public_text;
  if (auto extracted = ExtractPublicKey(key_text, key_type); extracted) {
    QEL_KEYLOG("Successfully extracted public key for {}", name);
    public_text = std::move(*extracted);
  } else {
    QEL_KEYLOG("Warning: Could not extract public key for {}: {}", name, extracted.error().message());
    public_text = key_text;
  }

  PkeyPtr private_key;
  if (auto parsed = ParsePrivateKey(key_text, key_type); parsed) {
    QEL_KEYLOG("Successfully parsed private key for {}", name);
    private_key = std::move(*parsed);
  } else {
    QEL_KEYLOG("Initial parse failed, key might be encrypted: {}", parsed.error().message());
    if (passphrase.empty()) {
      return Fail(Error::Of(kErrInvalidArgument, "private key appears to be encrypted, please provide passphrase"));
    }
    auto decrypted = ParsePrivateKeyWithPassword(key_text, key_type, passphrase);
    if (!decrypted) {
      return Fail(Error::Of(kErrInvalidArgument,
                            "failed to parse private key: incorrect passphrase or invalid key format"));
    }
    QEL_KEYLOG("Successfully parsed private key with password");
    private_key = std::move(*decrypted);
  }

  std::string ssh_public_key = public_text;
  if (!private_key) {
    QEL_KEYLOG("Warning: Parsed private key is nil, using fallback values");
  } else if (auto line = AuthorizedKeyLine(private_key.get()); line) {
    QEL_KEYLOG("Successfully generated SSH public key for {}", name);
    ssh_public_key = std::move(*line);
  } else {
    QEL_KEYLOG("Warning: Could not create SSH public key: {}", line.error().message());
  }

  APIKey key;
  key.Name = name;
  key.Type = key_type;
  key.SSHPrivateKey = key_text;
  key.SSHPublicKey = std::move(ssh_public_key);
  key.PublicKeyFingerprint = CalculateFingerprint(public_text);
  key.SSHPrivateKeyFingerprint = CalculateFingerprint(key_text);
  key.Password = passphrase;
  key.Remark = "Imported key";

  APIKey created;
  auto committed = Commit([&]() -> Result<void> {
    // Checked again here: another process may have stored either meanwhile.
    if (NameTaken(name)) return Fail("key name '" + name + "' already exists");
    for (const auto& stored : keys_) {
      if (!stored.SSHPrivateKeyFingerprint.empty() &&
          stored.SSHPrivateKeyFingerprint == key.SSHPrivateKeyFingerprint) {
        return Fail("SSH private key with this fingerprint already exists");
      }
    }
    created = Append(key);
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("", &KeyLog(), "Error saving imported key to file"));
  QEL_KEYLOG("Successfully imported key: {} (ID: {})", created.Name, created.ID);
  return created;
}

}  // namespace qel::keymanager
