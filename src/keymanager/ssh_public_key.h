// Public keys in the forms SSH and the page use.
#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "keymanager/openssl_util.h"
#include "utils/error.h"

namespace qel::keymanager {

// The one-line authorized-keys form: "ssh-rsa AAAA...\n" or
// "ecdsa-sha2-nistp256 AAAA...\n" (no comment). ECDSA keys on curves other than
// P-256, P-384 and P-521 have no SSH form and fail.
Result<std::string> AuthorizedKeyLine(EVP_PKEY* key);

// The SSH wire form of the public key (the base64 part of the line, decoded).
Result<std::string> SSHPublicKeyBlob(EVP_PKEY* key);

// "-----BEGIN PUBLIC KEY-----" (X.509 SubjectPublicKeyInfo), 64-character lines.
Result<std::string> PKIXPublicKeyPEM(EVP_PKEY* key);

// A public-only key from SSH parts: RSA from e and n (big-endian magnitudes).
Result<PkeyPtr> RSAPublicKey(std::string_view e, std::string_view n);
// An ECDSA public key on the curve SSH names ("nistp256", ...), from its point.
Result<PkeyPtr> ECDSAPublicKey(std::string_view ssh_curve, std::string_view point);

}  // namespace qel::keymanager
