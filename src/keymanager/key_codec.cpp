#include "keymanager/key_codec.h"

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/x509.h>

namespace qel::keymanager {
namespace {

struct DecoderCtxFree {
  void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
struct EncoderCtxFree {
  void operator()(OSSL_ENCODER_CTX* c) const { OSSL_ENCODER_CTX_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

Result<PkeyPtr> Decode(std::string_view der, const char* structure, const char* key_type, int selection,
                       std::string_view what) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderCtxFree> ctx(
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, key_type, selection, nullptr, nullptr));
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  size_t len = der.size();
  if (!ctx || OSSL_DECODER_from_data(ctx.get(), &data, &len) != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    TakeOpenSSLError("");
    return Fail(std::string(what));
  }
  return PkeyPtr(key);
}

}  // namespace

Result<PkeyPtr> ParsePKCS1PrivateKey(std::string_view der) {
  return Decode(der, "type-specific", "RSA", EVP_PKEY_KEYPAIR,
                "x509: failed to parse private key (use ParsePKCS8PrivateKey instead for this key format)");
}

Result<PkeyPtr> ParseSEC1PrivateKey(std::string_view der) {
  return Decode(der, "type-specific", "EC", EVP_PKEY_KEYPAIR, "x509: failed to parse EC private key");
}

Result<PkeyPtr> ParsePKCS8PrivateKey(std::string_view der) {
  return Decode(der, "PrivateKeyInfo", nullptr, EVP_PKEY_KEYPAIR, "x509: failed to parse private key");
}

Result<PkeyPtr> ParsePKIXPublicKey(std::string_view der) {
  return Decode(der, "SubjectPublicKeyInfo", nullptr, EVP_PKEY_PUBLIC_KEY, "x509: failed to parse public key");
}

Result<PkeyPtr> ParseCertificatePublicKey(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!cert) {
    TakeOpenSSLError("");
    return Fail("x509: malformed certificate");
  }
  EVP_PKEY* key = X509_get_pubkey(cert.get());
  if (key == nullptr) {
    TakeOpenSSLError("");
    return Fail("x509: cannot read the certificate's public key");
  }
  return PkeyPtr(key);
}

Result<std::string> TypeSpecificPrivateKeyDER(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderCtxFree> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr));
  unsigned char* data = nullptr;
  size_t len = 0;
  if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &len) != 1) {
    return Fail(OpenSSLFailure("cannot encode the private key"));
  }
  std::string der(reinterpret_cast<char*>(data), len);
  OPENSSL_clear_free(data, len);
  return der;
}

}  // namespace qel::keymanager
