#include "taskmanager/text.h"

#include "utils/utf8.h"

namespace qel::taskmanager {

bool IsSpace(uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the white-space character at the start of `text`, 0 when there is none.
size_t LeadingSpaceLength(std::string_view text) {
  auto [code, len] = utils::DecodeRune(text);
  if (len == 0 || (code == utils::kRuneError && len == 1)) return 0;
  return IsSpace(code) ? len : 0;
}

// Length of the white-space character that ends `text`, 0 when there is none.
size_t TrailingSpaceLength(std::string_view text) {
  for (size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    auto [code, used] = utils::DecodeRune(tail);
    if (used == len && !(code == utils::kRuneError && used == 1)) return IsSpace(code) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace qel::taskmanager
