/*
 * Provides shared OpenSSL plumbing for the key store. It turns the thread's error queue into text
 * and failures, loads the providers once, and wraps memory BIOs and key-type checks.
 */
#include "keymanager/openssl_util.h"

#include <cstdlib>
#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

#include "utils/logging.h"

namespace qel::keymanager {

std::string TakeOpenSSLError(std::string_view fallback) {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(last);
  // The short reason text is preferred. When OpenSSL has none, the full formatted error string is
  // used instead, truncated to the buffer.
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

Error OpenSSLFailure(std::string_view context) {
  return Error::Msg(std::string(context) + ": " + TakeOpenSSLError("unknown error"));
}

void EnsureProviders() {
  static std::once_flag once;
  static OSSL_PROVIDER* default_provider = nullptr;
  static OSSL_PROVIDER* legacy_provider = nullptr;
  // call_once makes concurrent first callers wait until both loads have been tried. A failed load
  // is only logged, and later calls do not retry it.
  std::call_once(once, [] {
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    if (default_provider == nullptr) {
      QEL_LOG("Failed to load the OpenSSL default provider: {}", TakeOpenSSLError("unknown error"));
    }
    legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (legacy_provider == nullptr) {
      QEL_LOG("Failed to load the OpenSSL legacy provider (DES-encrypted keys cannot be read): {}",
              TakeOpenSSLError("unknown error"));
    }
    // Unloaded before OpenSSL's own exit handler (registered earlier) runs, so
    // nothing is left allocated at exit.
    std::atexit([] {
      if (legacy_provider != nullptr) OSSL_PROVIDER_unload(legacy_provider);
      if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
    });
  });
}

BioPtr MemoryReader(std::string_view data) {
  // The size is cast to int, which is the length type BIO_new_mem_buf takes. A null result from
  // OpenSSL gives an empty BioPtr, which callers test.
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

BioPtr MemoryWriter() { return BioPtr(BIO_new(BIO_s_mem())); }

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // A negative or zero length gives an empty string.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Both checks return false for a null key rather than calling OpenSSL with it.
bool IsRSA(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "RSA"); }
bool IsECDSA(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "EC"); }

}  // namespace qel::keymanager
