/*
 * Implements two quoting styles. GoQuote walks the text rune by rune, escaping invalid bytes, the
 * named control escapes and any rune IsPrintable rejects. ShellQuote wraps the raw bytes in single
 * quotes.
 */
#include "utils/quote.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace qel::utils {
namespace {

// An approximation of Go's unicode.IsPrint that is exact for ASCII, Latin-1 and
// the format characters that matter in messages.
bool IsPrintable(uint32_t code) {
  if (code < 0x20 || code == 0x7F) return false;
  if (code >= 0x80 && code < 0xA0) return false;
  if (code == 0xAD) return false;                       // soft hyphen
  if (code >= 0x200B && code <= 0x200F) return false;   // zero-width and direction marks
  if (code >= 0x2028 && code <= 0x202E) return false;   // separators, embeddings
  if (code >= 0x2060 && code <= 0x206F) return false;
  if (code == 0xFEFF) return false;                     // byte order mark
  if (code >= 0xE000 && code <= 0xF8FF) return false;   // private use
  // Catches the last two code points of every plane, e.g. 0x1FFFF & 0xFFFE == 0xFFFE.
  if ((code & 0xFFFE) == 0xFFFE) return false;          // noncharacters
  if (code >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto [code, len] = DecodeRune(text.substr(i));
    // A lone invalid byte is escaped by its byte value and the walk advances one byte, e.g. 0xFF
    // becomes \xff.
    if (code == kRuneError && len == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    i += len;
    switch (code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(code)) {
      AppendRune(out, code);
    } else if (code < 0x80) {
      out += fmt::format("\\x{:02x}", code);
    } else if (code < 0x10000) {
      out += fmt::format("\\u{:04x}", code);
    } else {
      out += fmt::format("\\U{:08x}", code);
    }
  }
  out += '"';
  return out;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quote, adds an escaped quote, then reopens: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace qel::utils
