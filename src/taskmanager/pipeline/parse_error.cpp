/*
 * Renders a ParseError as display text, leaving out the column when Column is zero or below, and
 * wraps that text as a tagged qel::Error.
 */
#include "taskmanager/pipeline/parse_error.h"

#include <fmt/format.h>

namespace qel::taskmanager::pipeline {

std::string ParseError::Error() const {
  if (Column <= 0) return fmt::format("第 {} 行: {}", Line, Message);
  return fmt::format("第 {} 行 第 {} 列: {}", Line, Column, Message);
}

qel::Error ParseError::ToError() const { return qel::Error::Of(kErrPipelineSyntax, Error()); }

}  // namespace qel::taskmanager::pipeline
