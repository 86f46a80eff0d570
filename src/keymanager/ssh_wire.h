// The SSH wire encoding (RFC 4251): uint32, length-prefixed strings, mpints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/bn.h>

namespace qel::keymanager {

class WireWriter {
 public:
  void Uint32(uint32_t v);
  void String(std::string_view s);
  // Two's-complement big-endian with a leading zero byte when the top bit is set.
  void Mpint(const BIGNUM* n);
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Reads from a byte string it does not own; every read fails (nullopt) rather than
// run past the end, since the bytes come from files and the page.
class WireReader {
 public:
  explicit WireReader(std::string_view in) : in_(in) {}
  std::optional<uint32_t> Uint32();
  std::optional<std::string_view> String();
  std::optional<std::string_view> Bytes(size_t n);
  size_t remaining() const { return in_.size(); }

 private:
  std::string_view in_;
};

}  // namespace qel::keymanager
