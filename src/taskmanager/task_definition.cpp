/*
 * Decodes task parameters, steps and triggers from JSON text and validates a whole task
 * definition, reporting the first problem as a message. Parameters and steps are read as lists of
 * the first JSON value with unknown keys rejected. Decoded steps then go through MigrateSteps, so
 * untyped steps are already "script" steps when validation sees them. ValidateTaskDefinition
 * checks in this order: ValidateParams, then ValidateSteps, then the rule that an "act" AI step
 * needs ai_auto_approve, then ValidateTrigger. ValidateSteps recurses into child lists with a
 * level counter and reports through a flag whether any "act" step appears. Enumerated fields are
 * checked against the constant tables below with OneOf.
 */
#include "taskmanager/task_definition.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "taskmanager/cron.h"
#include "taskmanager/task_migration.h"
#include "taskmanager/text.h"
#include "utils/text.h"
#include "utils/json.h"
#include "utils/quote.h"

namespace qel::taskmanager {
namespace {

using utils::GoQuote;
using utils::Json;

// The empty string is a member, so a parameter with no type passes validation.
constexpr std::array<std::string_view, 5> kParamTypes = {"", "string", "int", "bool", "password"};
// An empty step type never reaches this table: ValidateSteps treats it as "script" first.
constexpr std::array<std::string_view, 6> kStepTypes = {"script", "if", "loop", "break", "continue", "ai"};
constexpr std::array<std::string_view, 10> kOperators = {
    "==", "!=", ">", "<", ">=", "<=", "contains", "matches", "isEmpty", "notEmpty"};
// "manual" is listed but never looked up, because ValidateTrigger returns before OneOf for manual
// and empty types. After the earlier branches there, the final else can only be "ai".
constexpr std::array<std::string_view, 6> kTriggerTypes = {"manual", "interval", "cron",
                                                           "monitor", "event", "ai"};
constexpr std::array<std::string_view, 6> kMonitorSources = {"system", "http", "database",
                                                             "redis", "mongodb", "tunnel"};
constexpr std::array<std::string_view, 2> kEventSources = {"file", "log"};
constexpr std::array<std::string_view, 7> kAIResources = {"ssh", "log", "http", "database",
                                                          "redis", "mongodb", "tunnel"};

// Exact, case-sensitive byte comparison over the whole table: "Cron" is not found, and neither is
// "cron ".
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Text that trims to nothing, such as "  \n", counts as blank.
bool IsBlank(std::string_view text) { return utils::TrimSpace(text).empty(); }

// The top-level value must be an array or null. Null gives an empty list, and each null element
// becomes a default-built item instead of an error. The error wording follows Go's decoder, naming
// TaskStep or TaskParam, the only two types this is used with.
template <typename T>
Result<std::vector<T>> DecodeStrictList(std::string_view text) {
  auto json = QEL_TRY(utils::ParseFirstJSON(text));  // what follows the value is not examined
  if (!json.is_array() && !json.is_null()) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("json: cannot unmarshal {} into Go value of type []{}",
                                      json.type_name(), std::is_same_v<T, TaskStep> ? "TaskStep" : "TaskParam")));
  }
  std::vector<T> items;
  if (json.is_null()) return items;
  for (const auto& element : json) {
    T item{};
    // Non-null elements are read with unknown keys rejected at every depth.
    if (!element.is_null()) QEL_TRY(Decode(element, item, utils::UnknownKeys::kReject));
    items.push_back(std::move(item));
  }
  return items;
}

// ---------------------------------------------------------------------------
// Validation

Result<void> ValidateCondition(const Condition& condition) {
  // The combinator is trimmed and upper-cased only for the check, so " and " passes while the
  // stored text stays " and ".
  auto combinator = ToUpperASCII(utils::TrimSpace(condition.combinator));
  if (combinator != "AND" && combinator != "OR") return Fail(R"(combinator must be "AND" or "OR")");
  // Absent clauses pass. Only the operators are checked, never left or right.
  if (condition.clauses) {
    for (size_t i = 0; i < condition.clauses->size(); ++i) {
      const auto& op = (*condition.clauses)[i].op;
      if (!OneOf(kOperators, op)) {
        return Fail(fmt::format("clause[{}]: unsupported operator {}", i, GoQuote(op)));
      }
    }
  }
  return {};
}

Result<void> ValidateLoop(const LoopConfig& loop) {
  // Unlike the combinator, kind is compared exactly: "Count" or " count" fails.
  if (loop.kind == "count") {
    if (IsBlank(loop.count)) return Fail(R"(count is required when kind="count")");
    return {};
  }
  if (loop.kind == "foreach") {
    if (IsBlank(loop.source)) return Fail(R"(source is required when kind="foreach")");
    return {};
  }
  return Fail(R"(kind must be "count" or "foreach")");
}

// Checks one list at `level`; sets *has_act when an "act" AI step lies anywhere in it.
Result<void> ValidateSteps(const std::vector<TaskStep>& steps, int level, bool* has_act) {
  // Level 0 is the top list, so lists nested up to 20 levels pass. The check runs before the loop,
  // so an "if" or "loop" step at level 20 fails even with empty children, because its child lists
  // are still checked at level 21.
  if (level > kMaxValidatedStepDepth) {
    return Fail(fmt::format("steps nesting exceeds the maximum depth of {}", kMaxValidatedStepDepth));
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const TaskStep& step = steps[i];
    // An empty type is treated as a script step, the same default MigrateSteps writes.
    std::string_view type = step.type.empty() ? kStepScript : std::string_view(step.type);
    if (!OneOf(kStepTypes, type)) {
      return Fail(fmt::format("invalid step[{}]: unknown type {}", i, GoQuote(step.type)));
    }
    if (type == kStepScript) {
      // Any script_id that is present satisfies the rule, whatever its value.
      if (!step.script_id && IsBlank(step.inline_script)) {
        return Fail(fmt::format("invalid step[{}] (script): either script_id or inline_script is required", i));
      }
    } else if (type == kStepAI) {
      // An empty ai_mode defaults to "analyze", so it never sets has_act.
      std::string_view mode = step.ai_mode.empty() ? "analyze" : std::string_view(step.ai_mode);
      if (mode != "analyze" && mode != "act") {
        return Fail(fmt::format(R"(invalid step[{}] (ai): ai_mode must be "analyze" or "act")", i));
      }
      if (IsBlank(step.ai_instruction)) {
        return Fail(fmt::format("invalid step[{}] (ai): ai_instruction is required", i));
      }
      // The flag is only ever set, never cleared, so one "act" step anywhere, even in a nested
      // else branch, makes the whole definition need ai_auto_approve.
      if (mode == "act") *has_act = true;
    } else if (type == kStepIf) {
      if (!step.if_condition) return Fail(fmt::format("invalid step[{}] (if): if_condition is required", i));
      // Each nested failure is wrapped with its own position, so an error deep in a branch carries
      // the chain of step indices leading to it.
      QEL_TRY_WRAP(ValidateCondition(*step.if_condition), fmt::format("invalid step[{}] (if)", i));
      QEL_TRY_WRAP(ValidateSteps(step.then_steps, level + 1, has_act),
                   fmt::format("invalid step[{}] (if then_steps)", i));
      QEL_TRY_WRAP(ValidateSteps(step.else_steps, level + 1, has_act),
                   fmt::format("invalid step[{}] (if else_steps)", i));
    } else if (type == kStepLoop) {
      if (!step.loop) return Fail(fmt::format("invalid step[{}] (loop): loop is required", i));
      QEL_TRY_WRAP(ValidateLoop(*step.loop), fmt::format("invalid step[{}] (loop)", i));
      QEL_TRY_WRAP(ValidateSteps(step.body_steps, level + 1, has_act),
                   fmt::format("invalid step[{}] (loop body_steps)", i));
    } else {  // break, continue
      // Break and continue get no other check; any child list at all is rejected.
      if (!step.then_steps.empty() || !step.else_steps.empty() || !step.body_steps.empty()) {
        return Fail(fmt::format("invalid step[{}] ({}): must not contain child steps", i, type));
      }
    }
  }
  return {};
}

Result<void> ValidateParams(const std::vector<TaskParam>& params) {
  // The duplicate check compares each name with all earlier ones, which is quadratic. Names are
  // compared exactly, so "a" and "a " are distinct even though blankness is judged after trimming.
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    if (IsBlank(p.name)) return Fail(fmt::format("invalid param[{}]: name is required", i));
    for (size_t j = 0; j < i; ++j) {
      if (params[j].name == p.name) {
        return Fail(fmt::format("invalid param[{}]: duplicate name {}", i, GoQuote(p.name)));
      }
    }
    if (!OneOf(kParamTypes, p.type)) {
      return Fail(fmt::format("invalid param[{}] ({}): type must be one of string/int/bool/password", i, p.name));
    }
  }
  return {};
}

Result<void> ValidateTrigger(const std::optional<Trigger>& trigger) {
  // A missing trigger, an empty type and "manual" are all accepted without looking at interval,
  // cron or sub-objects.
  if (!trigger || trigger->type.empty() || trigger->type == kTriggerManual) return {};
  const Trigger& t = *trigger;
  if (!OneOf(kTriggerTypes, t.type)) {
    return Fail(fmt::format("invalid trigger: unknown type {}", GoQuote(t.type)));
  }
  if (t.type == kTriggerInterval) {
    // Zero and negative intervals both fail.
    if (t.interval_seconds <= 0) return Fail("invalid trigger (interval): interval_seconds must be > 0");
  } else if (t.type == kTriggerCron) {
    if (IsBlank(t.cron_expr)) return Fail("invalid trigger (cron): cron_expr is required");
    // The cron expression is parsed only to check it; the parsed result is discarded.
    QEL_TRY_WRAP(ParseCron(t.cron_expr), "invalid trigger (cron)");
  } else if (t.type == kTriggerMonitor) {
    if (!t.monitor) return Fail("invalid trigger (monitor): monitor object is required");
    if (!OneOf(kMonitorSources, t.monitor->source)) {
      return Fail("invalid trigger (monitor): source must be one of system/http/database/redis/mongodb/tunnel");
    }
    // For monitors the condition is optional and is checked only when present.
    if (t.monitor->condition) {
      QEL_TRY_WRAP(ValidateCondition(*t.monitor->condition), "invalid trigger (monitor condition)");
    }
  } else if (t.type == kTriggerEvent) {
    if (!t.event) return Fail("invalid trigger (event): event object is required");
    if (!OneOf(kEventSources, t.event->source)) {
      return Fail(R"(invalid trigger (event): source must be "file" or "log")");
    }
    if (IsBlank(t.event->path)) return Fail("invalid trigger (event): path is required");
  } else {  // ai
    if (!t.ai) return Fail("invalid trigger (ai): ai object is required");
    if (!OneOf(kAIResources, t.ai->resource)) {
      return Fail("invalid trigger (ai): resource must be one of ssh/log/http/database/redis/mongodb/tunnel");
    }
    if (IsBlank(t.ai->policy)) return Fail("invalid trigger (ai): policy is required");
  }
  return {};
}

}  // namespace

Result<std::vector<TaskParam>> DecodeTaskParams(std::string_view text) {
  // Blank input is an empty list, not an error.
  if (IsBlank(text)) return std::vector<TaskParam>{};
  return QEL_TRY_WRAP(DecodeStrictList<TaskParam>(text), "invalid params JSON");
}

Result<std::vector<TaskStep>> DecodeTaskSteps(std::string_view text) {
  if (IsBlank(text)) return std::vector<TaskStep>{};
  auto steps = QEL_TRY_WRAP(DecodeStrictList<TaskStep>(text), "invalid steps JSON");
  // Migration runs before the caller validates, so untyped steps arrive as "script" steps with
  // continue_on_error set.
  MigrateSteps(steps);
  return steps;
}

Result<std::optional<Trigger>> DecodeTrigger(std::string_view text) {
  if (IsBlank(text)) return std::optional<Trigger>{};
  // Only the first JSON value is read; any text after it is not examined.
  auto json = QEL_TRY_WRAP(utils::ParseFirstJSON(text), "invalid trigger JSON");
  Trigger trigger;  // a JSON null decodes to an empty trigger, which counts as manual
  if (json.is_null()) return std::optional<Trigger>(trigger);
  // Unknown keys are rejected here and in every nested trigger object.
  QEL_TRY_WRAP(Decode(json, trigger, utils::UnknownKeys::kReject), "invalid trigger JSON");
  return std::optional<Trigger>(std::move(trigger));
}

Result<void> ValidateTaskDefinition(const std::vector<TaskParam>& params,
                                    const std::vector<TaskStep>& steps,
                                    const std::optional<Trigger>& trigger, bool ai_auto_approve) {
  QEL_TRY(ValidateParams(params));
  bool has_act = false;
  // Steps are checked before the approval rule, so has_act is complete only once ValidateSteps has
  // succeeded.
  QEL_TRY(ValidateSteps(steps, 0, &has_act));
  if (has_act && !ai_auto_approve) {
    return Fail(
        "task contains an ai step with ai_mode=\"act\", but ai_auto_approve is false; set "
        "ai_auto_approve=true or change the step to ai_mode=\"analyze\"");
  }
  return ValidateTrigger(trigger);
}

}  // namespace qel::taskmanager
