// Writes task steps as pipeline text, the inverse of Parse.
#pragma once

#include <string>
#include <vector>

#include "taskmanager/pipeline/script_resolver.h"
#include "taskmanager/task_model.h"
#include "utils/error.h"

namespace qel::taskmanager::pipeline {

// Tags every failure of Format.
inline constexpr ErrorKind kErrNotExpressible{"steps cannot be written as pipeline text"};

// Writes `steps` as pipeline text: one statement per line, 4 spaces of
// indentation per block, inline bodies and their closing brace in column 1.
// Every line ends with a line feed, so a non-empty result does too. Script
// steps are always written by name, never as "#<id>".
//
// What has no statement is written as a comment line and so disappears on
// reading back: AI steps and steps of unknown types, loops without a loop
// record or of an unknown kind (with their bodies), and a script reference
// the resolver does not know ("#<missing-<id>>", which makes the run line fail
// to parse). Values are quoted wherever the grammar allows a string and the
// bare text would not read back as the same single token. Besides ids and
// order, reading back loses only what the text has no place for: argument
// types, required flags and descriptions, fields a step's type does not use,
// an empty inline language (read as "shell"), a missing final line feed of an
// inline script, and a combinator other than "OR" on two or more clauses
// (read as "AND"). Some steps are written as text that then fails to parse
// rather than reading back as other steps: a script the resolver does not
// know, a name several scripts share, an if without clauses, and break or
// continue outside any loop.
//
// Fails (kErrNotExpressible, naming the step) instead of writing text that
// would read back as different steps: a name that must stand bare (argument,
// result, item, language) and is not one identifier, a condition operator
// the language lacks, an inline script with a line holding only "}", text
// that is not valid UTF-8, and steps nested more than kMaxBlockDepth blocks.
//
// `resolver` is asked LookupNameByID once per script step that has a
// script_id, in text order, on the calling thread.
Result<std::string> Format(const std::vector<TaskStep>& steps, ScriptResolver& resolver);

}  // namespace qel::taskmanager::pipeline
