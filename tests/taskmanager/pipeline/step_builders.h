// Short constructors for the steps the pipeline language reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "taskmanager/pipeline/test_printers.h"
#include "taskmanager/task_model.h"

namespace qel::taskmanager {

namespace pipeline::build {

using Steps = std::vector<TaskStep>;

// The value is stored as default_value; every other ScriptArgument field keeps its default.
inline ScriptArgument Arg(std::string name, std::string value) {
  ScriptArgument arg;
  arg.name = std::move(name);
  arg.default_value = std::move(value);
  return arg;
}

// A stored script: type script plus script_id, with the inline fields left empty.
inline TaskStep Script(std::string id, int64_t script_id, std::vector<ScriptArgument> args = {}, std::string result = "") {
  TaskStep s;
  s.id = std::move(id);
  s.type = "script";
  s.script_id = script_id;
  s.arguments = std::move(args);
  s.result_name = std::move(result);
  return s;
}

// An inline script shares the type script with Script but sets no script_id; the inline fields
// carry it instead.
inline TaskStep Inline(std::string id, std::string language, std::string body, std::vector<ScriptArgument> args = {},
                       std::string result = "") {
  TaskStep s;
  s.id = std::move(id);
  s.type = "script";
  s.inline_language = std::move(language);
  s.inline_script = std::move(body);
  s.arguments = std::move(args);
  s.result_name = std::move(result);
  return s;
}

// Marks a copy of the step with continue_on_error, the field a try prefix sets in the parser
// tests.
inline TaskStep Try(TaskStep s) {
  s.continue_on_error = true;
  return s;
}

// right defaults to empty for operators that take no right operand, such as isEmpty.
inline ConditionClause Clause(std::string left, std::string op, std::string right = "") {
  return ConditionClause{.left = std::move(left), .op = std::move(op), .right = std::move(right)};
}

inline Condition Cond(std::string combinator, std::vector<ConditionClause> clauses) {
  return Condition{.combinator = std::move(combinator), .clauses = std::move(clauses)};
}

inline TaskStep If(std::string id, Condition cond, Steps then_steps, Steps else_steps = {}) {
  TaskStep s;
  s.id = std::move(id);
  s.type = "if";
  s.if_condition = std::move(cond);
  s.then_steps = std::move(then_steps);
  s.else_steps = std::move(else_steps);
  return s;
}

// Loop steps share the type loop. The kind count fills only count and leaves the foreach fields
// empty.
inline TaskStep Repeat(std::string id, std::string count, Steps body) {
  TaskStep s;
  s.id = std::move(id);
  s.type = "loop";
  s.loop.emplace();
  s.loop->kind = "count";
  s.loop->count = std::move(count);
  s.body_steps = std::move(body);
  return s;
}

// The kind foreach fills source, separator and item_name and leaves count empty.
inline TaskStep Foreach(std::string id, std::string item, std::string source, std::string separator, Steps body) {
  TaskStep s;
  s.id = std::move(id);
  s.type = "loop";
  s.loop.emplace();
  s.loop->kind = "foreach";
  s.loop->source = std::move(source);
  s.loop->separator = std::move(separator);
  s.loop->item_name = std::move(item);
  s.body_steps = std::move(body);
  return s;
}

// Sets only id and type, for steps such as break, continue or ai that carry nothing else.
inline TaskStep Bare(std::string id, std::string type) {
  TaskStep s;
  s.id = std::move(id);
  s.type = std::move(type);
  return s;
}

}  // namespace pipeline::build
}  // namespace qel::taskmanager
