// SHA-256 of a whole buffer as lower-case hex, computed independently of the code under test.
#pragma once

#include <openssl/sha.h>

#include <string>

#include <fmt/format.h>

namespace qel::testing {

inline std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace qel::testing
