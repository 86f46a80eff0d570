#include "utils/text.h"

#include "utils/utf8.h"

namespace qel::utils {
namespace {

// Length of the white-space character at the start of `text`, 0 when there is none.
size_t LeadingSpaceLength(std::string_view text) {
  auto [code, len] = DecodeRune(text);
  if (len == 0 || (code == kRuneError && len == 1)) return 0;
  return IsUnicodeSpace(code) ? len : 0;
}

// Length of the white-space character that ends `text`, 0 when there is none.
size_t TrailingSpaceLength(std::string_view text) {
  // A UTF-8 character is at most 4 bytes; try each possible start.
  for (size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    auto [code, used] = DecodeRune(text.substr(text.size() - len));
    if (used == len && !(code == kRuneError && used == 1)) return IsUnicodeSpace(code) ? len : 0;
  }
  return 0;
}

}  // namespace

bool IsUnicodeSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

std::string_view TrimASCIISpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace qel::utils
