/*
 * Encodes and strictly decodes padded base64. The encoder packs each three bytes into 24 bits and
 * emits four alphabet characters, padding the tail with '='. The decoder reverses this through a
 * lookup table, skipping line breaks and checking that the padding fits the leftover sextets.
 */
#include "utils/base64.h"

#include <array>

#include <fmt/format.h>

namespace qel::utils {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 for any byte outside the alphabet; '=' also maps to
// -1, but the decoder handles it before the lookup.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = MakeReverse();

Error Illegal(size_t pos) {
  return Error::Of(kErrInvalidArgument, fmt::format("illegal base64 data at input byte {}", pos));
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Four characters for each started group of three bytes, so 5 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // For "Ma" (0x4D 0x61), v is 0x4D6100, which gives sextets 19, 22 and 4 and the output "TWE=".
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum = 0;
  int have = 0;      // sextets in the current quantum
  size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\n' || c == '\r') continue;
    // The first '=' ends the data part; everything after it is checked as padding below.
    if (c == '=') break;
    int8_t v = kReverse[static_cast<unsigned char>(c)];
    // Error positions count raw input bytes, skipped line breaks included.
    if (v < 0) return Fail(Illegal(pos));
    quantum = (quantum << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((quantum >> 16) & 0xFF);
      out += static_cast<char>((quantum >> 8) & 0xFF);
      out += static_cast<char>(quantum & 0xFF);
      quantum = 0;
      have = 0;
    }
  }
  if (pos == text.size()) {
    // No padding: only whole quanta are valid in the padded encoding.
    if (have != 0) return Fail(Illegal(text.size()));
    return out;
  }
  // Padding: "xx==" or "xxx=" and nothing after it but line breaks.
  size_t pad_start = pos;
  // One leftover sextet holds only 6 bits, too few for a byte, so "x===" is rejected. Two
  // leftovers need "==" and three need "=".
  if (have < 2) return Fail(Illegal(pad_start));
  size_t pads_needed = static_cast<size_t>(4 - have);
  size_t pads = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\n' || c == '\r') continue;
    if (c != '=' || pads == pads_needed) return Fail(Illegal(pos));
    ++pads;
  }
  if (pads != pads_needed) return Fail(Illegal(text.size()));
  // Decoding "TWE=" leaves quantum 0x13584 from three sextets. Shifting right by 10 gives 0x4D and
  // by 2 gives 0x61, which is "Ma" again.
  if (have == 2) {
    out += static_cast<char>((quantum >> 4) & 0xFF);
  } else {
    out += static_cast<char>((quantum >> 10) & 0xFF);
    out += static_cast<char>((quantum >> 2) & 0xFF);
  }
  return out;
}

}  // namespace qel::utils
