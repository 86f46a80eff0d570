#include "app/connection_import.h"

#include <charconv>

#include "utils/utf8.h"

namespace qel::app {
namespace {

bool IsUnicodeSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Byte length of the white space character ending at `end`, or 0.
size_t TrailingSpaceLength(std::string_view text) {
  // A UTF-8 character is at most 4 bytes; try each possible start.
  for (size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    const auto tail = text.substr(text.size() - len);
    const auto rune = utils::DecodeRune(tail);
    if (rune.length == len && rune.code != utils::kRuneError) return IsUnicodeSpace(rune.code) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const auto rune = utils::DecodeRune(text);
    if (rune.code == utils::kRuneError || !IsUnicodeSpace(rune.code)) break;
    text.remove_prefix(rune.length);
  }
  while (!text.empty()) {
    const size_t len = TrailingSpaceLength(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::optional<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace qel::app
