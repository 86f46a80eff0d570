// The records of the task side: tasks with their steps, parameters, conditions,
// loops and triggers, and the record of one task run.
//
// These are plain values. Stores hand out copies, so a caller may keep and change
// what it received without affecting anyone else. The JSON form below is the form
// of the store files and of the records exchanged with the page, the command line
// and the AI tools:
//  - keys are written in declaration order;
//  - fields documented "omitted when empty" are left out when they hold 0, false,
//    "", an empty list or map, or no sub-record;
//  - every other field is always written; a list held in std::optional is written
//    as null when absent and [] when present but empty;
//  - readers accept keys in any order (exact match first, then ASCII
//    case-insensitive), fill missing keys with empty values and, in the lenient
//    mode used for store files and the page, ignore keys they do not know.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scriptmanager/script_argument.h"
#include "utils/error.h"
#include "utils/json.h"

namespace qel::taskmanager {

using scriptmanager::ScriptArgument;

// Step types.
inline constexpr std::string_view kStepScript = "script";
inline constexpr std::string_view kStepIf = "if";
inline constexpr std::string_view kStepLoop = "loop";
inline constexpr std::string_view kStepBreak = "break";
inline constexpr std::string_view kStepContinue = "continue";
inline constexpr std::string_view kStepAI = "ai";

// Trigger types.
inline constexpr std::string_view kTriggerManual = "manual";
inline constexpr std::string_view kTriggerInterval = "interval";
inline constexpr std::string_view kTriggerCron = "cron";
inline constexpr std::string_view kTriggerMonitor = "monitor";
inline constexpr std::string_view kTriggerEvent = "event";
inline constexpr std::string_view kTriggerAI = "ai";

// Run statuses.
inline constexpr std::string_view kRunWaiting = "waiting";
inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunSuccess = "success";
inline constexpr std::string_view kRunFailed = "failed";

// A run-time parameter of a task, referenced from steps as {{name}}. Every key
// is always written.
struct TaskParam {
  std::string name;
  std::string type;  // "string", "int", "bool", "password" or empty
  std::string default_value;
  bool required = false;
  std::string description;

  bool operator==(const TaskParam&) const = default;
};

// One comparison. "isEmpty" and "notEmpty" look at `left` only. Every key is
// always written.
struct ConditionClause {
  std::string left;
  std::string op;  // JSON key "operator"
  std::string right;

  bool operator==(const ConditionClause&) const = default;
};

// Clauses joined by "AND" or "OR"; a condition without clauses holds. Both keys
// are always written (`clauses` as null when absent).
struct Condition {
  std::string combinator;
  std::optional<std::vector<ConditionClause>> clauses;

  bool operator==(const Condition&) const = default;
};

// A count or foreach loop. `kind` is always written, the rest omitted when empty.
struct LoopConfig {
  std::string kind;  // "count" or "foreach"
  std::string count;
  std::string source;
  std::string separator;
  std::string item_name;

  bool operator==(const LoopConfig&) const = default;
};

// One step; which fields matter depends on `type` (empty means "script"). All
// fields but `id` and `order` are omitted when empty. Steps nest through the
// three child lists.
struct TaskStep {
  std::string id;
  int64_t order = 0;
  std::string type;
  std::string result_name;
  bool continue_on_error = false;
  std::optional<int64_t> script_id;  // 0 is a present id and is written
  std::string inline_script;
  std::string inline_language;
  std::vector<ScriptArgument> arguments;
  std::optional<Condition> if_condition;
  std::vector<TaskStep> then_steps;
  std::vector<TaskStep> else_steps;
  std::optional<LoopConfig> loop;
  std::vector<TaskStep> body_steps;
  std::string ai_mode;  // "analyze" (also when empty) or "act"
  std::string ai_instruction;

  bool operator==(const TaskStep&) const = default;
};

// `source` always written, the rest omitted when empty.
struct MonitorTrigger {
  std::string source;  // system, http, database, redis, mongodb, tunnel
  int64_t connection_id = 0;
  int64_t tunnel_id = 0;
  std::string url;
  std::string method;
  std::map<std::string, std::string> params;  // written with keys sorted
  std::optional<Condition> condition;
  int64_t cooldown_seconds = 0;

  bool operator==(const MonitorTrigger&) const = default;
};

// `source` always written, the rest omitted when empty.
struct EventTrigger {
  std::string source;  // "file" or "log"
  int64_t connection_id = 0;
  std::string path;
  std::string pattern;
  int64_t cooldown_seconds = 0;

  bool operator==(const EventTrigger&) const = default;
};

// `resource` and `policy` always written, the rest omitted when empty.
struct AITrigger {
  std::string resource;  // ssh, log, http, database, redis, mongodb, tunnel
  int64_t connection_id = 0;
  int64_t tunnel_id = 0;
  std::string url;
  std::string path;
  std::string policy;
  int64_t cooldown_seconds = 0;

  bool operator==(const AITrigger&) const = default;
};

// How a task starts. `type` and `enabled` always written, the rest omitted when
// empty. Only the sub-record matching `type` is used; the others are kept.
struct Trigger {
  std::string type;
  bool enabled = false;
  int64_t interval_seconds = 0;
  std::string cron_expr;
  std::optional<MonitorTrigger> monitor;
  std::optional<EventTrigger> event;
  std::optional<AITrigger> ai;

  // Enabled with a type other than "" and "manual" (unknown types included).
  bool IsAuto() const;

  bool operator==(const Trigger&) const = default;
};

// True when `trigger` exists and IsAuto().
bool IsAuto(const std::optional<Trigger>& trigger);

// A manual trigger that is switched off: what a task without a trigger gets.
Trigger ManualTrigger();

// A stored task. Omitted when empty: script_ids, script_arguments,
// cron_expression, auto_interval, auto_enabled, trigger, ai_auto_approve,
// last_executed_at, params, steps, pipeline_script.
struct Task {
  int64_t id = 0;
  std::string name;
  std::string description;
  std::vector<int64_t> script_ids;                      // legacy flat format
  std::optional<std::vector<int64_t>> connection_ids;   // null when never set
  std::map<int64_t, std::vector<ScriptArgument>> script_arguments;  // legacy, per script id
  std::string cron_expression;                          // legacy, kept as read
  int64_t auto_interval = 0;                            // legacy
  bool auto_enabled = false;                            // legacy
  std::optional<Trigger> trigger;
  bool ai_auto_approve = false;
  bool use_sudo = false;
  std::string last_executed_at;
  std::string created_at;
  std::string updated_at;
  std::vector<TaskParam> params;
  std::vector<TaskStep> steps;
  std::string pipeline_script;  // the editor's echo, never executed

  bool operator==(const Task&) const = default;
};

// The record of one task run. All keys but `ai_analysis` are always written.
struct TaskRunRecord {
  int64_t id = 0;
  int64_t task_id = 0;
  std::string task_name;
  std::string status;
  std::string output;
  int64_t exit_code = -1;
  std::optional<std::vector<std::string>> exec_steps;  // [] when created
  std::string start_time;
  std::string end_time;
  std::string created_at;
  std::string ai_analysis;

  bool operator==(const TaskRunRecord&) const = default;
};

// Step lists nested deeper than this are refused while decoding, so hostile
// input can never make the recursive readers and writers exhaust the stack. It
// lies well above what validation accepts, so validation can still name the
// depth it allows.
inline constexpr int kMaxDecodedStepDepth = 100;

// JSON writers, in the documented key order.
utils::Json ToJson(const TaskParam& v);
utils::Json ToJson(const ConditionClause& v);
utils::Json ToJson(const Condition& v);
utils::Json ToJson(const LoopConfig& v);
utils::Json ToJson(const TaskStep& v);
utils::Json ToJson(const MonitorTrigger& v);
utils::Json ToJson(const EventTrigger& v);
utils::Json ToJson(const AITrigger& v);
utils::Json ToJson(const Trigger& v);
utils::Json ToJson(const Task& v);
utils::Json ToJson(const TaskRunRecord& v);

// Readers with a choice of strictness: UnknownKeys::kReject refuses keys a record
// does not have at every depth (the free `params` map of a monitor excepted).
// Errors read like Go's decoder ("json: unknown field \"x\"").
Result<void> Decode(const utils::Json& j, TaskParam& out, utils::UnknownKeys unknown);
Result<void> Decode(const utils::Json& j, TaskStep& out, utils::UnknownKeys unknown);
Result<void> Decode(const utils::Json& j, Trigger& out, utils::UnknownKeys unknown);
Result<void> Decode(const utils::Json& j, Task& out, utils::UnknownKeys unknown);
Result<void> Decode(const utils::Json& j, TaskRunRecord& out, utils::UnknownKeys unknown);

// Lenient readers for store files and page records (found by ADL, so
// utils::DecodeJsonValue works on lists of them).
Result<void> FromJson(const utils::Json& j, TaskParam& out);
Result<void> FromJson(const utils::Json& j, ConditionClause& out);
Result<void> FromJson(const utils::Json& j, Condition& out);
Result<void> FromJson(const utils::Json& j, LoopConfig& out);
Result<void> FromJson(const utils::Json& j, TaskStep& out);
Result<void> FromJson(const utils::Json& j, MonitorTrigger& out);
Result<void> FromJson(const utils::Json& j, EventTrigger& out);
Result<void> FromJson(const utils::Json& j, AITrigger& out);
Result<void> FromJson(const utils::Json& j, Trigger& out);
Result<void> FromJson(const utils::Json& j, Task& out);
Result<void> FromJson(const utils::Json& j, TaskRunRecord& out);

}  // namespace qel::taskmanager
