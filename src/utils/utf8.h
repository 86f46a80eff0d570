// Small UTF-8 helpers shared by the JSON writer, quoting and text cutting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::utils {

inline constexpr uint32_t kRuneError = 0xFFFD;

struct DecodedRune {
  uint32_t code;  // kRuneError for an invalid sequence
  size_t length;  // bytes consumed; 1 for an invalid sequence, 0 only for empty input
};

// Decodes the first character of `text` the way Go's utf8.DecodeRuneInString does.
DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of `code`.
void AppendRune(std::string& out, uint32_t code);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a character.
std::string_view CutAtCharBoundary(std::string_view text, size_t max_bytes);

// How many bytes at the end of `text` are the start of an incomplete character
// (0 to 3); a stream reader keeps them for the next chunk.
size_t IncompleteTailLength(std::string_view text);

// Replaces every invalid sequence by U+FFFD.
std::string ToValidUTF8(std::string_view text);

}  // namespace qel::utils
