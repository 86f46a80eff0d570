#include "keymanager/key_generation.h"

#include <openssl/crypto.h>

#include "keymanager/key_codec.h"
#include "keymanager/pem_block.h"

namespace qel::keymanager {

Result<PkeyPtr> GenerateKeyPair(std::string_view type, int64_t length) {
  EVP_PKEY* key = nullptr;
  if (type == "RSA") {
    if (length != 2048 && length != 3072 && length != 4096 && length != 8192) {
      return Fail(Error::Of(kErrInvalidArgument, "invalid RSA key length: " + std::to_string(length)));
    }
    // The default public exponent is 65537.
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(length));
  } else if (type == "ECC") {
    const char* curve = length == 256 ? "P-256" : length == 384 ? "P-384" : length == 521 ? "P-521" : nullptr;
    if (curve == nullptr) {
      return Fail(Error::Of(kErrInvalidArgument, "invalid ECC key length: " + std::to_string(length)));
    }
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  } else {
    return Fail(Error::Of(kErrInvalidArgument, "unsupported key type: " + std::string(type)));
  }
  if (key == nullptr) return Fail(OpenSSLFailure("key generation failed"));
  return PkeyPtr(key);
}

Result<std::string> EncodePrivateKeyPEM(EVP_PKEY* key, std::string_view passphrase) {
  const char* block_type = IsRSA(key) ? "RSA PRIVATE KEY" : "EC PRIVATE KEY";
  auto der = QEL_TRY(TypeSpecificPrivateKeyDER(key));
  Result<std::string> pem = passphrase.empty() ? Result<std::string>(EncodePemBlock(block_type, "", der))
                                               : EncodeEncryptedPemBlock(block_type, der, passphrase);
  OPENSSL_cleanse(der.data(), der.size());
  return pem;
}

}  // namespace qel::keymanager
