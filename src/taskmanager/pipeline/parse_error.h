// The one error record of the pipeline lexer and parser.
#pragma once

#include <string>

#include "utils/error.h"

namespace qel::taskmanager::pipeline {

// Tags the qel::Error made from a ParseError, for callers that pass it on
// through ordinary Result chains.
inline constexpr ErrorKind kErrPipelineSyntax{"pipeline syntax error"};

// A fault in pipeline text. The page places its marker from Line and Column and
// shows Message beside it, so Message never repeats the position.
struct ParseError {
  int Line = 0;
  int Column = 0;  // 0 when only the line is known
  std::string Message;

  // The text shown to the user: "第 3 行 第 7 列: <message>", or
  // "第 3 行: <message>" when the column is unknown.
  std::string Error() const;

  // Error() as a qel::Error tagged kErrPipelineSyntax.
  qel::Error ToError() const;

  bool operator==(const ParseError&) const = default;
};

}  // namespace qel::taskmanager::pipeline
