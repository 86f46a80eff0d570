/*
 * Tests JSON writing and reading for the task model types. ToJson output is compared as compact
 * Go-style text, which pins key order, which keys are always written, and whether an empty value
 * becomes null, [] or is left out. ReadLenient parses text and reads it back with FromJson; it is
 * used for round trips and for old-format tasks. Decode with UnknownKeys::kReject covers the
 * strict reader, and IsAuto decides which triggers count as automatic.
 */
#include "taskmanager/task_model.h"

#include <gtest/gtest.h>

namespace qel::taskmanager {
namespace {

using utils::Json;
using utils::JsonStyle;
using utils::ToGoJSON;

std::string Compact(const Json& j) { return ToGoJSON(j, JsonStyle::kCompact); }

// Failures are recorded with EXPECT instead of ASSERT, so the function still returns a value and
// the caller's equality check reports the difference.
template <typename T>
T ReadLenient(std::string_view text) {
  T out{};
  auto j = utils::ParseJSON(text);
  EXPECT_TRUE(j) << text;
  auto r = FromJson(*j, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return out;
}

TEST(TaskModelJson, WritesDocumentedKeysInOrderAndOmitsEmptyOnes) {
  struct Case {
    const char* name;
    Json got;
    std::string want;
  };
  TaskStep script_zero;
  script_zero.id = "s";
  script_zero.script_id = 0;
  Task with_empty_connections;
  // An engaged but empty optional is written as [], while the default nullopt is written as null.
  with_empty_connections.connection_ids = std::vector<int64_t>{};
  Task legacy;
  legacy.script_ids = {9, 10};
  legacy.script_arguments[9] = {ScriptArgument{"x", "", "1", false, ""}};
  // An empty argument list is still written as [] under its key. Map keys sort as text, so "10"
  // comes before "9".
  legacy.script_arguments[10] = {};
  Trigger monitor;
  monitor.type = "monitor";
  monitor.enabled = true;
  monitor.monitor.emplace();
  monitor.monitor->source = "system";
  monitor.monitor->params = {{"port", "80"}, {"b", "1"}};
  TaskStep plain;
  plain.id = "s";
  Condition and_without_clauses;
  and_without_clauses.combinator = "AND";
  AITrigger ai_log;
  ai_log.resource = "log";
  const Case cases[] = {
      {"empty task: connection_ids null, use_sudo and times always",
       ToJson(Task{}),
       R"({"id":0,"name":"","description":"","connection_ids":null,"use_sudo":false,"created_at":"","updated_at":""})"},
      {"empty connection list is []", ToJson(with_empty_connections),
       R"({"id":0,"name":"","description":"","connection_ids":[],"use_sudo":false,"created_at":"","updated_at":""})"},
      {"legacy fields kept, map keys sorted as text", ToJson(legacy),
       R"({"id":0,"name":"","description":"","script_ids":[9,10],"connection_ids":null,"script_arguments":{"10":[],"9":[{"name":"x","type":"","default_value":"1","required":false,"description":""}]},"use_sudo":false,"created_at":"","updated_at":""})"},
      {"script_id 0 is written", ToJson(script_zero), R"({"id":"s","order":0,"script_id":0})"},
      {"absent script_id omitted", ToJson(plain), R"({"id":"s","order":0})"},
      {"condition clauses null", ToJson(and_without_clauses), R"({"combinator":"AND","clauses":null})"},
      {"loop kind always", ToJson(LoopConfig{}), R"({"kind":""})"},
      {"trigger type and enabled always", ToJson(Trigger{}), R"({"type":"","enabled":false})"},
      {"monitor params sorted", ToJson(monitor),
       R"({"type":"monitor","enabled":true,"monitor":{"source":"system","params":{"b":"1","port":"80"}}})"},
      {"ai trigger policy always", ToJson(ai_log), R"({"resource":"log","policy":""})"},
      {"event source always", ToJson(EventTrigger{}), R"({"source":""})"},
      {"param keys always", ToJson(TaskParam{}),
       R"({"name":"","type":"","default_value":"","required":false,"description":""})"},
  };
  // Compact output has no spaces, so each expected string must match byte for byte, key order
  // included.
  for (const auto& c : cases) EXPECT_EQ(Compact(c.got), c.want) << c.name;
}

// An engaged empty exec_steps is written as [] and reads back engaged, which keeps the equality
// after reading true. exit_code, left unset, is written as -1.
TEST(TaskModelJson, NewRunRecordReadsBackWithEmptyListAndNoAnalysisKey) {
  TaskRunRecord rec;
  rec.id = 1;
  rec.task_id = 2;
  rec.task_name = "t";
  rec.status = "waiting";
  rec.exec_steps = std::vector<std::string>{};
  rec.created_at = "2026-12-14 10:00:00";
  std::string text = Compact(ToJson(rec));
  EXPECT_EQ(text,
            R"({"id":1,"task_id":2,"task_name":"t","status":"waiting","output":"","exit_code":-1,"exec_steps":[],"start_time":"","end_time":"","created_at":"2026-12-14 10:00:00"})");
  EXPECT_EQ(ReadLenient<TaskRunRecord>(text), rec);
}

// An if step holds a loop that holds an ai step; the whole task must come back unchanged after
// writing and lenient reading.
TEST(TaskModelJson, RoundTripsNestedTaskAndReadsLegacyOnlyTask) {
  TaskStep inner;
  inner.id = "i";
  inner.type = "ai";
  inner.ai_mode = "act";
  inner.ai_instruction = "do";
  TaskStep loop;
  loop.id = "l";
  loop.order = 1;
  loop.type = "loop";
  loop.loop = LoopConfig{"foreach", "", "{{hosts}}", "\n", "h"};
  loop.body_steps = {inner};
  TaskStep cond;
  cond.id = "c";
  cond.type = "if";
  cond.if_condition = Condition{"OR", std::vector<ConditionClause>{{"{{a}}", "contains", "b"}}};
  cond.then_steps = {loop};
  Task t;
  t.id = 4;
  t.name = "n";
  t.connection_ids = std::vector<int64_t>{1, 2};
  t.use_sudo = true;
  t.steps = {cond};
  t.params = {TaskParam{"p", "int", "3", false, ""}};
  t.trigger = ManualTrigger();
  t.trigger->type = "cron";
  t.trigger->enabled = true;
  t.trigger->cron_expr = "0 9 * * *";
  EXPECT_EQ(ReadLenient<Task>(Compact(ToJson(t))), t);

  // The lenient reader ignores the unknown key, keeps the legacy scheduling fields, and leaves
  // connection_ids absent when its key is missing.
  auto legacy = ReadLenient<Task>(
      R"({"id":3,"script_ids":[5,9],"script_arguments":{"9":[{"name":"x"}]},"auto_enabled":true,"auto_interval":300,"cron_expression":"* * * * *","unknown":1})");
  EXPECT_EQ(legacy.script_ids, (std::vector<int64_t>{5, 9}));
  ASSERT_EQ(legacy.script_arguments.count(9), 1u);
  EXPECT_EQ(legacy.script_arguments[9][0].name, "x");
  EXPECT_TRUE(legacy.auto_enabled);
  EXPECT_EQ(legacy.auto_interval, 300);
  EXPECT_EQ(legacy.cron_expression, "* * * * *");
  EXPECT_FALSE(legacy.connection_ids.has_value());
}

// Rejection applies at every depth, including body_steps inside then_steps, condition clauses,
// arguments and loop. Keys that differ from the declared ones only by case are accepted, and a
// type mismatch gives Go's unmarshal message with the struct and field names.
TEST(TaskModelJson, StrictReaderRejectsUnknownKeysAtEveryDepthButNotInMonitorParams) {
  struct Case {
    const char* text;
    std::string want_error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"type":"if","then_steps":[{"type":"loop","body_steps":[{"scirpt_id":1}]}]})",
       "json: unknown field \"scirpt_id\""},
      {R"({"if_condition":{"combinator":"AND","clauses":[{"left":"a","op":"=="}]}})",
       "json: unknown field \"op\""},
      {R"({"arguments":[{"name":"a","value":"b"}]})", "json: unknown field \"value\""},
      {R"({"loop":{"kind":"count","times":"3"}})", "json: unknown field \"times\""},
      {R"({"ID":"x","Order":2})", ""},  // Go matches keys case-insensitively
      {R"({"order":"x"})", "json: cannot unmarshal string into Go struct field TaskStep.order of type int"},
  };
  for (const auto& c : cases) {
    TaskStep step;
    auto r = Decode(*utils::ParseJSON(c.text), step, utils::UnknownKeys::kReject);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.want_error) << c.text;
    }
  }
  // Monitor params is a free string map, so any key in it is data, not an unknown field.
  Trigger trigger;
  EXPECT_TRUE(Decode(*utils::ParseJSON(R"({"type":"monitor","monitor":{"source":"system","params":{"anything":"1"}}})"),
                     trigger, utils::UnknownKeys::kReject));
  EXPECT_EQ(trigger.monitor->params.at("anything"), "1");
}

// kMaxDecodedStepDepth loop levels decode and one more fails even with unknown keys ignored, so
// the depth limit holds whatever the strictness setting.
TEST(TaskModelJson, RefusesStepsNestedBeyondTheDecodingLimit) {
  auto nested = [](int depth) {
    std::string text = R"({"id":"leaf"})";
    for (int i = 0; i < depth; ++i) text = R"({"type":"loop","body_steps":[)" + text + "]}";
    return text;
  };
  TaskStep step;
  EXPECT_TRUE(Decode(*utils::ParseJSON(nested(kMaxDecodedStepDepth)), step, utils::UnknownKeys::kIgnore));
  auto r = Decode(*utils::ParseJSON(nested(kMaxDecodedStepDepth + 1)), step, utils::UnknownKeys::kIgnore);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("steps nested deeper than 100 levels"), std::string::npos);
}

Trigger MakeTrigger(std::string type, bool enabled) {
  Trigger t;
  t.type = std::move(type);
  t.enabled = enabled;
  return t;
}

// A trigger counts as automatic only when it is present, enabled, and of a type other than empty
// or manual; unrecognised types still count.
TEST(TriggerIsAuto, OnlyEnabledNonManualTriggers) {
  struct Case {
    std::optional<Trigger> trigger;
    bool want;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {MakeTrigger("cron", false), false},
      {MakeTrigger("", true), false},
      {MakeTrigger("manual", true), false},
      {MakeTrigger("interval", true), true},
      {MakeTrigger("something-new", true), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAuto(c.trigger), c.want) << (c.trigger ? c.trigger->type : "none");
  }
}

}  // namespace
}  // namespace qel::taskmanager
