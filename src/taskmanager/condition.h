// Whether a monitor trigger's condition holds over the values its source
// collected (a server's load, an HTTP status, a row count ...).
//
// Pure and thread-safe; the trigger evaluator calls it once per poll.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "taskmanager/task_model.h"

namespace qel::taskmanager {

// Collected values by key.
using CollectedValues = std::map<std::string, std::string>;

// No condition, or one without clauses, holds. Every clause is evaluated; the
// combinator "OR" (any case, blanks around it ignored) needs one clause to hold,
// anything else needs all of them.
//
// A side names a collected value by its key, bare or in double braces
// ("{{ cpu }}"). The left side is always a key (a missing key reads as empty
// text); the right side is the value of its key when that key was collected,
// else the text exactly as written. "<", ">", "<=", ">=" compare as numbers when
// both sides read as decimal numbers, else as byte strings; "matches" is an RE2
// search that is false when the expression does not compile.
bool EvaluateCondition(const std::optional<Condition>& condition, const CollectedValues& values);

}  // namespace qel::taskmanager
