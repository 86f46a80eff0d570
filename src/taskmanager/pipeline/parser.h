// Turns pipeline text into task steps.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "taskmanager/pipeline/parse_error.h"
#include "taskmanager/pipeline/script_resolver.h"
#include "taskmanager/task_model.h"

namespace qel::taskmanager::pipeline {

// Parses `text` into its top-level steps, in text order, or returns the first
// fault (lexical faults included). Steps get ids "p-1", "p-2", ... unique within
// one call: a run, inline, break or continue step is numbered where it starts,
// an if or loop step after its blocks, so children carry smaller numbers than
// their parent. `order` stays 0. Blocks may nest kMaxBlockDepth deep.
//
// `resolver` is asked ResolveByName once per run statement with a quoted name,
// in text order, on the calling thread; never for "#<id>" references.
std::expected<std::vector<TaskStep>, ParseError> Parse(std::string_view text, ScriptResolver& resolver);

}  // namespace qel::taskmanager::pipeline
