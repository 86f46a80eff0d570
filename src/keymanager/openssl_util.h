// Small owners and helpers around the OpenSSL calls of the key store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "utils/error.h"

namespace qel::keymanager {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The newest OpenSSL error of this thread as text (the queue is emptied), or
// `fallback` when the queue is empty.
std::string TakeOpenSSLError(std::string_view fallback);

// A failure "<context>: <OpenSSL's reason>".
Error OpenSSLFailure(std::string_view context);

// Loads the "default" and "legacy" providers once per process. Legacy-encrypted
// PEM keys made with DES need the legacy one; naming any provider explicitly
// stops OpenSSL from loading the default one by itself, hence both.
void EnsureProviders();

// A read-only memory BIO over `data` (which must outlive it).
BioPtr MemoryReader(std::string_view data);
// An empty growable memory BIO and its contents.
BioPtr MemoryWriter();
std::string BioContents(BIO* bio);

bool IsRSA(const EVP_PKEY* key);
bool IsECDSA(const EVP_PKEY* key);

}  // namespace qel::keymanager
