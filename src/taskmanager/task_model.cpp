/*
 * Converts the task model to and from JSON. The ToJson overloads write each struct as an object,
 * dropping many zero or empty fields through the Put helpers and writing some absent lists as
 * null. Reading goes through the DecodeIn overloads, which carry a Ctx holding the unknown-key
 * policy and the current step depth. Nest and With let ObjectReader::Field recurse into nested
 * members while keeping that context. Decode uses the caller's policy, while FromJson always uses
 * kLenient and ignores unknown keys. Step depth grows only through then_steps, else_steps and
 * body_steps.
 */
#include "taskmanager/task_model.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace qel::taskmanager {

using utils::Json;
using utils::ObjectReader;
using utils::UnknownKeys;

// An enabled trigger with an empty type counts as manual and is not automatic.
bool Trigger::IsAuto() const { return enabled && !type.empty() && type != kTriggerManual; }

// A missing trigger is never automatic.
bool IsAuto(const std::optional<Trigger>& trigger) { return trigger && trigger->IsAuto(); }

// Only the type is set; every other field keeps its default.
Trigger ManualTrigger() {
  Trigger t;
  t.type = kTriggerManual;
  return t;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

template <typename T>
Json ListToJson(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(ToJson(item));
  return out;
}

Json IdsToJson(const std::vector<int64_t>& ids) {
  Json out = Json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

// Go writes map keys sorted by their text form, so script id 10 comes before 9.
Json ScriptArgumentsToJson(const std::map<int64_t, std::vector<ScriptArgument>>& by_script) {
  // Entries hold pointers into by_script instead of copies, so they are valid only while the map
  // is. Sorting by text puts "10" before "9", unlike the map's numeric order.
  std::vector<std::pair<std::string, const std::vector<ScriptArgument>*>> entries;
  for (const auto& [id, args] : by_script) entries.emplace_back(std::to_string(id), &args);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, args] : entries) {
    // A nil list inside the map is written as null by Go; an empty one as [].
    out[key] = ListToJson(*args);
  }
  return out;
}

// These helpers drop false, 0 and "", so reading the output back yields the same defaults for
// those fields.
void PutIfNotEmpty(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void PutIfNotZero(Json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
void PutIfTrue(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
template <typename T>
void PutListIfNotEmpty(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = ListToJson(v);
}

}  // namespace

// Every field of a parameter is written, even when empty.
Json ToJson(const TaskParam& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["type"] = v.type;
  j["default_value"] = v.default_value;
  j["required"] = v.required;
  j["description"] = v.description;
  return j;
}

Json ToJson(const ConditionClause& v) {
  Json j = Json::object();
  j["left"] = v.left;
  j["operator"] = v.op;
  j["right"] = v.right;
  return j;
}

Json ToJson(const Condition& v) {
  Json j = Json::object();
  j["combinator"] = v.combinator;
  // A missing clause list is written as null and an empty one as [], so the two stay distinct
  // after a round trip.
  j["clauses"] = v.clauses ? ListToJson(*v.clauses) : Json(nullptr);
  return j;
}

Json ToJson(const LoopConfig& v) {
  Json j = Json::object();
  j["kind"] = v.kind;
  PutIfNotEmpty(j, "count", v.count);
  PutIfNotEmpty(j, "source", v.source);
  PutIfNotEmpty(j, "separator", v.separator);
  PutIfNotEmpty(j, "item_name", v.item_name);
  return j;
}

// Only id and order are always written. A present script_id is written even when it is 0.
Json ToJson(const TaskStep& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["order"] = v.order;
  PutIfNotEmpty(j, "type", v.type);
  PutIfNotEmpty(j, "result_name", v.result_name);
  PutIfTrue(j, "continue_on_error", v.continue_on_error);
  if (v.script_id) j["script_id"] = *v.script_id;
  PutIfNotEmpty(j, "inline_script", v.inline_script);
  PutIfNotEmpty(j, "inline_language", v.inline_language);
  PutListIfNotEmpty(j, "arguments", v.arguments);
  if (v.if_condition) j["if_condition"] = ToJson(*v.if_condition);
  PutListIfNotEmpty(j, "then_steps", v.then_steps);
  PutListIfNotEmpty(j, "else_steps", v.else_steps);
  if (v.loop) j["loop"] = ToJson(*v.loop);
  PutListIfNotEmpty(j, "body_steps", v.body_steps);
  PutIfNotEmpty(j, "ai_mode", v.ai_mode);
  PutIfNotEmpty(j, "ai_instruction", v.ai_instruction);
  return j;
}

Json ToJson(const MonitorTrigger& v) {
  Json j = Json::object();
  j["source"] = v.source;
  PutIfNotZero(j, "connection_id", v.connection_id);
  PutIfNotZero(j, "tunnel_id", v.tunnel_id);
  PutIfNotEmpty(j, "url", v.url);
  PutIfNotEmpty(j, "method", v.method);
  if (!v.params.empty()) {
    Json params = Json::object();
    for (const auto& [k, val] : v.params) params[k] = val;  // std::map: byte order, as Go sorts
    j["params"] = std::move(params);
  }
  if (v.condition) j["condition"] = ToJson(*v.condition);
  PutIfNotZero(j, "cooldown_seconds", v.cooldown_seconds);
  return j;
}

Json ToJson(const EventTrigger& v) {
  Json j = Json::object();
  j["source"] = v.source;
  PutIfNotZero(j, "connection_id", v.connection_id);
  PutIfNotEmpty(j, "path", v.path);
  PutIfNotEmpty(j, "pattern", v.pattern);
  PutIfNotZero(j, "cooldown_seconds", v.cooldown_seconds);
  return j;
}

Json ToJson(const AITrigger& v) {
  Json j = Json::object();
  j["resource"] = v.resource;
  PutIfNotZero(j, "connection_id", v.connection_id);
  PutIfNotZero(j, "tunnel_id", v.tunnel_id);
  PutIfNotEmpty(j, "url", v.url);
  PutIfNotEmpty(j, "path", v.path);
  j["policy"] = v.policy;
  PutIfNotZero(j, "cooldown_seconds", v.cooldown_seconds);
  return j;
}

Json ToJson(const Trigger& v) {
  Json j = Json::object();
  // Type and enabled are always written, even for a manual trigger.
  j["type"] = v.type;
  j["enabled"] = v.enabled;
  PutIfNotZero(j, "interval_seconds", v.interval_seconds);
  PutIfNotEmpty(j, "cron_expr", v.cron_expr);
  if (v.monitor) j["monitor"] = ToJson(*v.monitor);
  if (v.event) j["event"] = ToJson(*v.event);
  if (v.ai) j["ai"] = ToJson(*v.ai);
  return j;
}

Json ToJson(const Task& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["description"] = v.description;
  if (!v.script_ids.empty()) j["script_ids"] = IdsToJson(v.script_ids);
  // connection_ids distinguishes absent (null) from empty ([]), while script_ids is simply omitted
  // when empty.
  j["connection_ids"] = v.connection_ids ? IdsToJson(*v.connection_ids) : Json(nullptr);
  if (!v.script_arguments.empty()) j["script_arguments"] = ScriptArgumentsToJson(v.script_arguments);
  PutIfNotEmpty(j, "cron_expression", v.cron_expression);
  PutIfNotZero(j, "auto_interval", v.auto_interval);
  PutIfTrue(j, "auto_enabled", v.auto_enabled);
  if (v.trigger) j["trigger"] = ToJson(*v.trigger);
  PutIfTrue(j, "ai_auto_approve", v.ai_auto_approve);
  // use_sudo and the created and updated times are always written; last_executed_at only when set.
  j["use_sudo"] = v.use_sudo;
  PutIfNotEmpty(j, "last_executed_at", v.last_executed_at);
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
  PutListIfNotEmpty(j, "params", v.params);
  PutListIfNotEmpty(j, "steps", v.steps);
  PutIfNotEmpty(j, "pipeline_script", v.pipeline_script);
  return j;
}

Json ToJson(const TaskRunRecord& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["task_id"] = v.task_id;
  j["task_name"] = v.task_name;
  j["status"] = v.status;
  j["output"] = v.output;
  j["exit_code"] = v.exit_code;
  // A missing exec_steps list is written as null, an empty one as [].
  if (v.exec_steps) {
    Json lines = Json::array();
    for (const auto& line : *v.exec_steps) lines.push_back(line);
    j["exec_steps"] = std::move(lines);
  } else {
    j["exec_steps"] = nullptr;
  }
  j["start_time"] = v.start_time;
  j["end_time"] = v.end_time;
  j["created_at"] = v.created_at;
  PutIfNotEmpty(j, "ai_analysis", v.ai_analysis);
  return j;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// How to read: strictness, and how deep the step being read lies (the top list
// is depth 0).
struct Ctx {
  // Passed unchanged into every nested object, so one policy governs the whole record.
  UnknownKeys unknown;
  // Raised by one only when entering a step's child step lists.
  int step_depth;
};

// Lets ObjectReader::Field read a member with our context: ObjectReader finds
// FromJson(const Json&, With<T>&) by argument-dependent lookup.
template <typename T>
struct With {
  // A reference: a With must not outlive its target. Each one here is built and used within a
  // single DecodeIn call.
  T& out;
  Ctx ctx;
};
template <typename T>
With<T> Nest(T& out, Ctx ctx) {
  return With<T>{out, ctx};
}

// Declared up front because the overloads call each other recursively, for example a TaskStep
// holding lists of TaskSteps.
Result<void> DecodeIn(const Json& j, ScriptArgument& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, TaskParam& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, ConditionClause& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, Condition& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, LoopConfig& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, TaskStep& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, MonitorTrigger& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, EventTrigger& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, AITrigger& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, Trigger& out, Ctx ctx);
Result<void> DecodeIn(const Json& j, std::map<int64_t, std::vector<ScriptArgument>>& out, Ctx ctx);

// Lists: null leaves the list empty, a null element is a zero record (as Go).
template <typename T>
Result<void> DecodeIn(const Json& j, std::vector<T>& out, Ctx ctx) {
  // Any value that is not an array fails, with its JSON type name in the message.
  if (!j.is_array()) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("cannot unmarshal {} into array", j.type_name())));
  }
  // Items are built in a local and moved into out only on success, so out is left untouched on
  // failure.
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& item : j) {
    T value{};
    // A null element becomes a value-initialised record, as with Go's decoder.
    if (!item.is_null()) QEL_TRY(DecodeIn(item, value, ctx));
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

template <typename T>
Result<void> DecodeIn(const Json& j, std::optional<T>& out, Ctx ctx) {
  // Decoded into a local first, so out becomes engaged only when decoding succeeds.
  T value{};
  QEL_TRY(DecodeIn(j, value, ctx));
  out = std::move(value);
  return {};
}

template <typename T>
Result<void> FromJson(const Json& j, With<T>& w) {
  return DecodeIn(j, w.out, w.ctx);
}

Result<void> DecodeIn(const Json& j, ScriptArgument& out, Ctx ctx) {
  // Script arguments are read by the script manager's decoder, using only the unknown-key policy;
  // no step depth is involved.
  return scriptmanager::DecodeScriptArgument(j, out, ctx.unknown);
}

Result<void> DecodeIn(const Json& j, std::map<int64_t, std::vector<ScriptArgument>>& out, Ctx ctx) {
  if (!j.is_object()) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("cannot unmarshal {} into Go value of type map[int][]ScriptArgument",
                                      j.type_name())));
  }
  std::map<int64_t, std::vector<ScriptArgument>> result;
  for (const auto& [key, item] : j.items()) {
    int64_t id = 0;
    // The whole key must be a base-10 integer: "12" reads as 12, "01" as 1, and "12a", "", " 5",
    // "+5" or values out of int64 range fail.
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size()) {
      return Fail(Error::Of(kErrInvalidArgument,
                            fmt::format("cannot unmarshal number {} into Go value of type int", key)));
    }
    std::vector<ScriptArgument> args;
    // A null value gives an empty argument list for that id.
    if (!item.is_null()) QEL_TRY(DecodeIn(item, args, ctx));
    // Keys "1" and "01" both map to id 1, so the later one in iteration order replaces the
    // earlier.
    result[id] = std::move(args);
  }
  out = std::move(result);
  return {};
}

Result<void> DecodeIn(const Json& j, TaskParam& out, Ctx ctx) {
  // Fields are read in sequence and Finish reports the outcome, including any key the policy
  // rejects.
  ObjectReader r(j, "TaskParam", ctx.unknown);
  r.Field("name", out.name)
      .Field("type", out.type)
      .Field("default_value", out.default_value)
      .Field("required", out.required)
      .Field("description", out.description);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, ConditionClause& out, Ctx ctx) {
  ObjectReader r(j, "ConditionClause", ctx.unknown);
  r.Field("left", out.left).Field("operator", out.op).Field("right", out.right);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, Condition& out, Ctx ctx) {
  // Conditions hold no steps, so ctx passes through without a depth change.
  auto clauses = Nest(out.clauses, ctx);
  ObjectReader r(j, "Condition", ctx.unknown);
  r.Field("combinator", out.combinator).Field("clauses", clauses);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, LoopConfig& out, Ctx ctx) {
  ObjectReader r(j, "LoopConfig", ctx.unknown);
  r.Field("kind", out.kind)
      .Field("count", out.count)
      .Field("source", out.source)
      .Field("separator", out.separator)
      .Field("item_name", out.item_name);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, TaskStep& out, Ctx ctx) {
  // Checked before the object is read, which bounds recursion on deeply nested input.
  if (ctx.step_depth > kMaxDecodedStepDepth) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("steps nested deeper than {} levels", kMaxDecodedStepDepth)));
  }
  // Only the three child step lists get the deeper context; arguments, the condition and the loop
  // keep ctx since they contain no steps.
  Ctx children{ctx.unknown, ctx.step_depth + 1};
  auto arguments = Nest(out.arguments, ctx);
  auto if_condition = Nest(out.if_condition, ctx);
  auto then_steps = Nest(out.then_steps, children);
  auto else_steps = Nest(out.else_steps, children);
  auto loop = Nest(out.loop, ctx);
  auto body_steps = Nest(out.body_steps, children);
  ObjectReader r(j, "TaskStep", ctx.unknown);
  r.Field("id", out.id)
      .Field("order", out.order)
      .Field("type", out.type)
      .Field("result_name", out.result_name)
      .Field("continue_on_error", out.continue_on_error)
      .Field("script_id", out.script_id)
      .Field("inline_script", out.inline_script)
      .Field("inline_language", out.inline_language)
      .Field("arguments", arguments)
      .Field("if_condition", if_condition)
      .Field("then_steps", then_steps)
      .Field("else_steps", else_steps)
      .Field("loop", loop)
      .Field("body_steps", body_steps)
      .Field("ai_mode", out.ai_mode)
      .Field("ai_instruction", out.ai_instruction);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, MonitorTrigger& out, Ctx ctx) {
  auto condition = Nest(out.condition, ctx);
  ObjectReader r(j, "MonitorTrigger", ctx.unknown);
  r.Field("source", out.source)
      .Field("connection_id", out.connection_id)
      .Field("tunnel_id", out.tunnel_id)
      .Field("url", out.url)
      .Field("method", out.method)
      .Field("params", out.params)  // a free map: its keys are never checked
      .Field("condition", condition)
      .Field("cooldown_seconds", out.cooldown_seconds);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, EventTrigger& out, Ctx ctx) {
  ObjectReader r(j, "EventTrigger", ctx.unknown);
  r.Field("source", out.source)
      .Field("connection_id", out.connection_id)
      .Field("path", out.path)
      .Field("pattern", out.pattern)
      .Field("cooldown_seconds", out.cooldown_seconds);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, AITrigger& out, Ctx ctx) {
  ObjectReader r(j, "AITrigger", ctx.unknown);
  r.Field("resource", out.resource)
      .Field("connection_id", out.connection_id)
      .Field("tunnel_id", out.tunnel_id)
      .Field("url", out.url)
      .Field("path", out.path)
      .Field("policy", out.policy)
      .Field("cooldown_seconds", out.cooldown_seconds);
  return r.Finish();
}

Result<void> DecodeIn(const Json& j, Trigger& out, Ctx ctx) {
  // Sub-objects are decoded only when their key is present; the trigger type does not decide which
  // ones may appear.
  auto monitor = Nest(out.monitor, ctx);
  auto event = Nest(out.event, ctx);
  auto ai = Nest(out.ai, ctx);
  ObjectReader r(j, "Trigger", ctx.unknown);
  r.Field("type", out.type)
      .Field("enabled", out.enabled)
      .Field("interval_seconds", out.interval_seconds)
      .Field("cron_expr", out.cron_expr)
      .Field("monitor", monitor)
      .Field("event", event)
      .Field("ai", ai);
  return r.Finish();
}

// A Task is not itself a step, so its steps list is read at depth 0, the same as the list on its
// own.
Result<void> DecodeTask(const Json& j, Task& out, Ctx ctx) {
  auto script_arguments = Nest(out.script_arguments, ctx);
  auto trigger = Nest(out.trigger, ctx);
  auto params = Nest(out.params, ctx);
  auto steps = Nest(out.steps, ctx);
  ObjectReader r(j, "Task", ctx.unknown);
  r.Field("id", out.id)
      .Field("name", out.name)
      .Field("description", out.description)
      .Field("script_ids", out.script_ids)
      .Field("connection_ids", out.connection_ids)
      .Field("script_arguments", script_arguments)
      .Field("cron_expression", out.cron_expression)
      .Field("auto_interval", out.auto_interval)
      .Field("auto_enabled", out.auto_enabled)
      .Field("trigger", trigger)
      .Field("ai_auto_approve", out.ai_auto_approve)
      .Field("use_sudo", out.use_sudo)
      .Field("last_executed_at", out.last_executed_at)
      .Field("created_at", out.created_at)
      .Field("updated_at", out.updated_at)
      .Field("params", params)
      .Field("steps", steps)
      .Field("pipeline_script", out.pipeline_script);
  return r.Finish();
}

// exec_steps is read directly as a list of lines, with no nested context.
Result<void> DecodeRunRecord(const Json& j, TaskRunRecord& out, Ctx ctx) {
  ObjectReader r(j, "TaskRunRecord", ctx.unknown);
  r.Field("id", out.id)
      .Field("task_id", out.task_id)
      .Field("task_name", out.task_name)
      .Field("status", out.status)
      .Field("output", out.output)
      .Field("exit_code", out.exit_code)
      .Field("exec_steps", out.exec_steps)
      .Field("start_time", out.start_time)
      .Field("end_time", out.end_time)
      .Field("created_at", out.created_at)
      .Field("ai_analysis", out.ai_analysis);
  return r.Finish();
}

// Depth 0, for entry points that begin a fresh record.
Ctx TopLevel(UnknownKeys unknown) { return Ctx{unknown, 0}; }
// Ignores unknown keys at every depth, since this Ctx is passed on to every nested decode.
constexpr Ctx kLenient{UnknownKeys::kIgnore, 0};

}  // namespace

// These entry points apply the caller's policy to the whole record, nested objects included.
Result<void> Decode(const Json& j, TaskParam& out, UnknownKeys unknown) {
  return DecodeIn(j, out, TopLevel(unknown));
}
Result<void> Decode(const Json& j, TaskStep& out, UnknownKeys unknown) {
  return DecodeIn(j, out, TopLevel(unknown));
}
Result<void> Decode(const Json& j, Trigger& out, UnknownKeys unknown) {
  return DecodeIn(j, out, TopLevel(unknown));
}
Result<void> Decode(const Json& j, Task& out, UnknownKeys unknown) {
  return DecodeTask(j, out, TopLevel(unknown));
}
Result<void> Decode(const Json& j, TaskRunRecord& out, UnknownKeys unknown) {
  return DecodeRunRecord(j, out, TopLevel(unknown));
}

// These overloads always ignore unknown keys, whatever policy a caller of Decode would choose.
Result<void> FromJson(const Json& j, TaskParam& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, ConditionClause& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, Condition& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, LoopConfig& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, TaskStep& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, MonitorTrigger& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, EventTrigger& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, AITrigger& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, Trigger& out) { return DecodeIn(j, out, kLenient); }
Result<void> FromJson(const Json& j, Task& out) { return DecodeTask(j, out, kLenient); }
Result<void> FromJson(const Json& j, TaskRunRecord& out) { return DecodeRunRecord(j, out, kLenient); }

}  // namespace qel::taskmanager
