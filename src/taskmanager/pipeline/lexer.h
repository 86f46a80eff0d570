// Cuts pipeline text into tokens.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "taskmanager/pipeline/parse_error.h"
#include "taskmanager/pipeline/token.h"

namespace qel::taskmanager::pipeline {

// Returns the tokens of `text`, ending with exactly one TokEOF, or the first
// fault. Invalid UTF-8 bytes are read as U+FFFD, one character each. Empty text,
// or text of only blanks, line ends and comments, gives the single TokEOF.
// Keeps all state in the call; safe on any thread and on any input.
std::expected<std::vector<Token>, ParseError> Tokenize(std::string_view text);

}  // namespace qel::taskmanager::pipeline
