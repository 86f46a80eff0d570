// Reading unencrypted OpenSSH private keys ("openssh-key-v1", the body of an
// "OPENSSH PRIVATE KEY" PEM block), as far as the key store needs them: the kind
// of key and its public half.
#pragma once

#include <string>
#include <string_view>

#include "keymanager/openssl_util.h"
#include "utils/error.h"

namespace qel::keymanager {

struct OpenSSHPrivateKey {
  // Go-style kind name used in messages: "*rsa.PrivateKey", "*ecdsa.PrivateKey",
  // "*ed25519.PrivateKey".
  std::string kind;
  // The public key for RSA and ECDSA keys; null for other kinds.
  PkeyPtr public_key;
};

// Fails with "ssh: this private key is passphrase protected" for encrypted keys,
// and with a "ssh: ..." reason for anything malformed or of an unhandled type.
Result<OpenSSHPrivateKey> ParseOpenSSHPrivateKey(std::string_view body);

}  // namespace qel::keymanager
