#include "keymanager/fingerprint.h"

#include <openssl/evp.h>

#include "utils/base64.h"

namespace qel::keymanager {

std::string CalculateFingerprint(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 of memory cannot fail short of memory exhaustion.
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return utils::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace qel::keymanager
