// DER encodings of keys: PKCS#1 (RSA), SEC1 (EC), PKCS#8, X.509 public keys and
// certificates. Every parser reads exactly one encoding, so callers decide the
// order of attempts.
#pragma once

#include <string>
#include <string_view>

#include "keymanager/openssl_util.h"
#include "utils/error.h"

namespace qel::keymanager {

Result<PkeyPtr> ParsePKCS1PrivateKey(std::string_view der);
Result<PkeyPtr> ParseSEC1PrivateKey(std::string_view der);
// Any key kind OpenSSL knows (RSA, EC, Ed25519, ...); callers check the kind.
Result<PkeyPtr> ParsePKCS8PrivateKey(std::string_view der);
Result<PkeyPtr> ParsePKIXPublicKey(std::string_view der);
// The subject public key of an X.509 certificate.
Result<PkeyPtr> ParseCertificatePublicKey(std::string_view der);

// PKCS#1 for RSA keys, SEC1 for EC keys.
Result<std::string> TypeSpecificPrivateKeyDER(EVP_PKEY* key);

}  // namespace qel::keymanager
