// Quoting of text for messages and remote shells.
#pragma once

#include <string>
#include <string_view>

namespace qel::utils {

// Go's %q (strconv.Quote): double quotes, with quotes, backslashes and
// non-printable characters escaped (\n, \t, \x00, \u200b ...).
std::string GoQuote(std::string_view text);

// One shell word: the text in single quotes, each ' written as '\''.
// Every value placed into a remote command goes through this.
std::string ShellQuote(std::string_view text);

}  // namespace qel::utils
