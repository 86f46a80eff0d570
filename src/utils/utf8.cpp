/*
 * Decodes and encodes UTF-8 one character at a time, and builds cutting and repair helpers on top
 * of that. DecodeRune checks the lead byte range, each continuation byte, and overlong, surrogate
 * and out-of-range values, and reports one consumed byte for any bad sequence. ToValidUTF8 walks
 * the text with DecodeRune and replaces each bad byte. AppendRune writes the 1 to 4 byte form.
 * IncompleteTailLength and CutAtCharBoundary look only at the continuation-bit pattern near the
 * end or the cut, without validating the text.
 */
#include "utils/utf8.h"

namespace qel::utils {

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  uint32_t code, min;
  // Lead bytes 0xC0 and 0xC1 go to the error branch because they could only start overlong
  // two-byte forms; 0xF5 and above would go past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut short by the end of the input counts as a one-byte error, so the caller resumes
  // at the next byte.
  if (text.size() < need + 1) return {kRuneError, 1};
  for (size_t i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    code = (code << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 builds 0, which is below 0x800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kRuneError, 1};
  return {code, need + 1};
}

void AppendRune(std::string& out, uint32_t code) {
  // Values outside Unicode and surrogates are written as U+FFFD rather than encoded.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kRuneError;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

size_t IncompleteTailLength(std::string_view text) {
  // Look back at most three bytes for a lead byte whose sequence runs past the end.
  size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Example: a text ending E2 82 finds the lead E2 at back 2 with len 3 > 2, so 2 bytes are held
    // back. A complete E2 82 AC gives len 3 == back 3, so 0.
    return len > back ? back : 0;
  }
  return 0;
}

std::string_view CutAtCharBoundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [code, len] = DecodeRune(text.substr(i));
    // A real U+FFFD in the input decodes with length 3 and is copied unchanged; only one-byte
    // errors are replaced, one replacement per bad byte.
    if (code == kRuneError && len == 1) out += "\xEF\xBF\xBD";
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace qel::utils
