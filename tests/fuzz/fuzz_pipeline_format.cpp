// The formatter on arbitrary steps: it either refuses them (kErrNotExpressible)
// or writes text that parses back to the same steps, less exactly the values
// the text has no place for. Steps whose text is documented to fail on reading
// back are not made (an if without clauses), or are avoided by reading the
// text inside a loop (break and continue at any place).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_pipeline_resolver.h"
#include "taskmanager/pipeline/formatter.h"
#include "taskmanager/pipeline/parser.h"

namespace {

using qel::taskmanager::ConditionClause;
using qel::taskmanager::ScriptArgument;
using qel::taskmanager::TaskStep;
namespace pl = qel::taskmanager::pipeline;

constexpr std::array<const char*, 40> kPieces = {
    "",     "a",      "if",   "else", "sep",     "in",     "inline", "run",    "isEmpty", "{{x}}", "{{",   "}}",
    "{",    "}",      "\n}\n", "}\n", "\n",      " ",      "\t",     "\r",     "-",       "->",    "#1",   "#x",
    "=",    "==",     "\"",   "\\",   "中文",    "1",      "1.5",    "-3",     "&&",      "||",    "!",    "_",
    "x y",  "/tmp/*", "\xff", "٣"};

constexpr std::array<const char*, 12> kOperators = {"==", "!=", "<", "<=", ">", ">=",
                                                    "contains", "matches", "isEmpty", "notEmpty", "=~", ""};

constexpr std::array<const char*, 9> kTypes = {"script", "", "if", "loop", "break", "continue", "ai", "Script", "x\ny"};

class StepMaker {
 public:
  explicit StepMaker(FuzzedDataProvider& in) : in_(in) {}

  std::vector<TaskStep> Steps(int depth) {
    std::vector<TaskStep> steps;
    const size_t n = depth > 3 ? 0 : in_.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < n && in_.remaining_bytes() > 0; ++i) steps.push_back(Step(depth));
    return steps;
  }

 private:
  std::string Text() {
    if (in_.ConsumeBool()) return in_.ConsumeRandomLengthString(12);
    std::string text;
    const size_t pieces = in_.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < pieces; ++i) text += in_.PickValueInArray(kPieces);
    return text;
  }

  TaskStep Step(int depth) {
    TaskStep s;
    s.id = "f-" + std::to_string(++counter_);
    s.order = in_.ConsumeIntegral<int8_t>();
    s.type = in_.PickValueInArray(kTypes);
    // Every field is filled whatever the type: the formatter must ignore the
    // ones the type does not use.
    s.result_name = Text();
    s.continue_on_error = in_.ConsumeBool();
    if (in_.ConsumeBool()) s.script_id = in_.ConsumeIntegralInRange<int64_t>(-2, 5);
    s.inline_script = Text();
    s.inline_language = Text();
    for (size_t i = in_.ConsumeIntegralInRange<size_t>(0, 2); i > 0; --i) {
      ScriptArgument arg;
      arg.name = Text();
      arg.type = Text();
      arg.default_value = Text();
      arg.required = in_.ConsumeBool();
      s.arguments.push_back(std::move(arg));
    }
    s.if_condition.emplace();
    s.if_condition->combinator = in_.PickValueInArray({"AND", "OR", "or", ""});
    s.if_condition->clauses.emplace();
    for (size_t i = in_.ConsumeIntegralInRange<size_t>(1, 3); i > 0; --i) {
      s.if_condition->clauses->push_back(ConditionClause{Text(), in_.PickValueInArray(kOperators), Text()});
    }
    if (in_.ConsumeBool()) {
      s.loop.emplace();
      s.loop->kind = in_.PickValueInArray({"count", "foreach", "while"});
      s.loop->count = Text();
      s.loop->source = Text();
      s.loop->separator = Text();
      s.loop->item_name = Text();
    }
    s.ai_instruction = Text();
    s.then_steps = Steps(depth + 1);
    s.else_steps = Steps(depth + 1);
    s.body_steps = Steps(depth + 1);
    return s;
  }

  FuzzedDataProvider& in_;
  int counter_ = 0;
};

// What reading the formatter's text back gives: only what a statement of the
// step's type can say, ids and order left to the parser.
std::vector<TaskStep> Expected(const std::vector<TaskStep>& steps) {
  std::vector<TaskStep> out;
  for (const TaskStep& s : steps) {
    TaskStep e;
    if (s.type == "script" || s.type.empty()) {
      e.type = "script";
      e.continue_on_error = s.continue_on_error;
      e.result_name = s.result_name;
      for (const ScriptArgument& a : s.arguments) {
        e.arguments.emplace_back();
        e.arguments.back().name = a.name;
        e.arguments.back().default_value = a.default_value;
      }
      if (s.script_id) {
        e.script_id = s.script_id;
      } else {
        e.inline_language = s.inline_language.empty() ? "shell" : s.inline_language;
        e.inline_script = s.inline_script;
        if (!e.inline_script.empty() && e.inline_script.back() != '\n') e.inline_script += '\n';
      }
    } else if (s.type == "if") {
      e.type = "if";
      e.if_condition.emplace();
      const auto& clauses = *s.if_condition->clauses;
      e.if_condition->combinator = s.if_condition->combinator == "OR" && clauses.size() > 1 ? "OR" : "AND";
      e.if_condition->clauses.emplace();
      for (const ConditionClause& c : clauses) {
        const bool unary = c.op == "isEmpty" || c.op == "notEmpty";
        e.if_condition->clauses->push_back(ConditionClause{c.left, c.op, unary ? "" : c.right});
      }
      e.then_steps = Expected(s.then_steps);
      e.else_steps = Expected(s.else_steps);
    } else if (s.type == "loop") {
      if (!s.loop || (s.loop->kind != "count" && s.loop->kind != "foreach")) continue;
      e.type = "loop";
      e.loop.emplace();
      e.loop->kind = s.loop->kind;
      if (s.loop->kind == "count") {
        e.loop->count = s.loop->count;
      } else {
        e.loop->source = s.loop->source;
        e.loop->separator = s.loop->separator;
        e.loop->item_name = s.loop->item_name;
      }
      e.body_steps = Expected(s.body_steps);
    } else if (s.type == "break" || s.type == "continue") {
      e.type = s.type;
    } else {
      continue;  // written as a comment
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<TaskStep> WithoutIDs(std::vector<TaskStep> steps) {
  for (TaskStep& s : steps) {
    s.id.clear();
    s.then_steps = WithoutIDs(std::move(s.then_steps));
    s.else_steps = WithoutIDs(std::move(s.else_steps));
    s.body_steps = WithoutIDs(std::move(s.body_steps));
  }
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::vector<TaskStep> steps = StepMaker(in).Steps(0);
  pl::FuzzScriptResolver resolver;
  auto text = pl::Format(steps, resolver);
  if (!text) {
    if (!text.error().Is(pl::kErrNotExpressible)) std::abort();
    return 0;
  }
  // Inside a loop, so that break and continue are allowed wherever they stand.
  auto parsed = pl::Parse("repeat 1 {\n" + *text + "}\n", resolver);
  if (!parsed || parsed->size() != 1 || WithoutIDs((*parsed)[0].body_steps) != Expected(steps)) std::abort();
  return 0;
}
