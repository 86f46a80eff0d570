// Readable failure output for the pipeline's records.
#pragma once

#include <ostream>

#include "taskmanager/pipeline/parse_error.h"
#include "taskmanager/pipeline/token.h"
#include "taskmanager/task_model.h"
#include "utils/json.h"

namespace qel::taskmanager {

// gtest finds these PrintTo overloads by argument-dependent lookup, so each must live in the
// namespace of the type it prints. A step prints as its compact JSON.
inline void PrintTo(const TaskStep& step, std::ostream* os) {
  *os << utils::ToGoJSON(ToJson(step), utils::JsonStyle::kCompact);
}

namespace pipeline {

// The kind prints as its underlying integer, then the quoted lexeme and line:column.
inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "{" << static_cast<int>(t.Kind) << " \"" << t.Lexeme << "\" " << t.Line << ":" << t.Column << "}";
}

inline void PrintTo(const ParseError& e, std::ostream* os) { *os << e.Error(); }

}  // namespace pipeline
}  // namespace qel::taskmanager
