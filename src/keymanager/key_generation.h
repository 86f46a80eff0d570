// Generating key pairs and writing their private keys as PEM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keymanager/openssl_util.h"
#include "utils/error.h"

namespace qel::keymanager {

// "RSA" with 2048/3072/4096/8192 bits (exponent 65537), or "ECC" with 256/384/521
// (NIST P-256/P-384/P-521). Failures: "invalid RSA key length: %d",
// "invalid ECC key length: %d", "unsupported key type: %s".
Result<PkeyPtr> GenerateKeyPair(std::string_view type, int64_t length);

// "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1); with a passphrase the
// block is encrypted the legacy OpenSSL way with AES-256-CBC.
Result<std::string> EncodePrivateKeyPEM(EVP_PKEY* key, std::string_view passphrase);

}  // namespace qel::keymanager
