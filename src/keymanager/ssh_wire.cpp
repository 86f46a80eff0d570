/*
 * Writes and reads the SSH wire encoding: big-endian uint32 values, strings prefixed with their
 * uint32 length, and mpints sent as strings. The writer appends to its own buffer. The reader
 * consumes its view from the front, each read moving past the bytes it returned.
 */
#include "keymanager/ssh_wire.h"

#include <vector>

namespace qel::keymanager {

void WireWriter::Uint32(uint32_t v) {
  out_ += static_cast<char>(v >> 24);
  out_ += static_cast<char>(v >> 16);
  out_ += static_cast<char>(v >> 8);
  out_ += static_cast<char>(v);
}

void WireWriter::String(std::string_view s) {
  Uint32(static_cast<uint32_t>(s.size()));
  out_ += s;
}

void WireWriter::Mpint(const BIGNUM* n) {
  // Only non-negative values occur in public keys.
  std::vector<unsigned char> magnitude(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, magnitude.data());
  std::string body;
  // A set top bit would read as negative, so a zero byte goes first: magnitude 80 01 is sent as 00
  // 80 01. Zero has no bytes and gives an empty string.
  if (!magnitude.empty() && (magnitude[0] & 0x80) != 0) body += '\0';
  body.append(reinterpret_cast<const char*>(magnitude.data()), magnitude.size());
  String(body);
}

std::optional<uint32_t> WireReader::Uint32() {
  auto b = Bytes(4);
  if (!b) return std::nullopt;
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*b)[i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

std::optional<std::string_view> WireReader::String() {
  auto n = Uint32();
  if (!n) return std::nullopt;
  return Bytes(*n);
}

std::optional<std::string_view> WireReader::Bytes(size_t n) {
  // A short read consumes nothing, but in String the four length bytes have already been consumed
  // by then.
  if (n > in_.size()) return std::nullopt;
  auto out = in_.substr(0, n);
  in_.remove_prefix(n);
  return out;
}

}  // namespace qel::keymanager
