// White space handling shared by every parser of user text.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel::utils {

// White space in the Unicode sense: ASCII blanks, NEL, NBSP and the Unicode space
// separators (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), as
// users' editors and spreadsheets may produce any of them.
bool IsUnicodeSpace(uint32_t code);

// `text` without leading and trailing Unicode white space; invalid UTF-8 is never
// trimmed.
std::string_view TrimSpace(std::string_view text);

// `text` without leading and trailing ASCII blanks (" \t\r\n\v\f"), for machine-made
// text where nothing else can stand.
std::string_view TrimASCIISpace(std::string_view text);

}  // namespace qel::utils
