// A stored SSH key pair with its fingerprints.
#pragma once

#include <cstdint>
#include <string>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::keymanager {

struct APIKey {
  int64_t ID = 0;
  std::string Name{};
  std::string CreatedAt{};
  // "RSA" or "ECC" for keys generated or imported here.
  std::string Type{};
  // Private key text (PEM or OpenSSH form, possibly passphrase-encrypted). Plain
  // in memory, "ENC:" form in the file.
  std::string SSHPrivateKey{};
  // Authorized-keys line ("ssh-rsa AAAA...\n") or, for some imports, a PEM
  // "PUBLIC KEY" block or the input text.
  std::string SSHPublicKey{};
  std::string PublicKeyFingerprint{};
  std::string SSHPrivateKeyFingerprint{};
  // Passphrase of the private key; plain in memory, "ENC:" form in the file.
  std::string Password{};
  // Bits given at generation (RSA modulus, or 256/384/521); 0 when not generated here.
  int64_t Length = 0;
  std::string Remark{};

  bool operator==(const APIKey&) const = default;
};

// JSON in the key order of "keys.json"; empty fingerprints, password and remark
// and a zero length are left out.
utils::Json ToJson(const APIKey& key);

// Reads one record: keys matched without regard to case, unknown keys ignored.
Result<void> FromJson(const utils::Json& json, APIKey& key);

}  // namespace qel::keymanager
