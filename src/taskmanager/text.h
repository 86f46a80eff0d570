// Small text helpers shared by the task package's parsers and checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::taskmanager {

// White space in the Unicode sense (ASCII blanks, NEL, NBSP and the Unicode
// space separators), as users' editors may produce any of them.
bool IsSpace(uint32_t code);

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// ASCII letters upper-cased; everything else unchanged.
std::string ToUpperASCII(std::string_view text);

}  // namespace qel::taskmanager
