/*
 * Tests the text decoders for task params, steps and triggers and the definition validator,
 * comparing exact error messages. ValidateJSON decodes all three texts first, and QEL_TRY returns
 * the first decode error before any validation runs. Comparing whole messages pins both the order
 * of checks and the way each nesting level wraps a child's message with its own index and branch
 * name. The last test scans the built-in syntax reference for fenced JSON examples and runs each
 * one through the strict whole-task decoder, the three section decoders and the validator.
 */
#include "taskmanager/task_definition.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

namespace qel::taskmanager {
namespace {

using utils::Json;

// Maps success to the empty string, so a table can use "" to mean valid and compare failures as
// text.
std::string Message(const Result<void>& r) { return r ? "" : r.error().message(); }

// Builds a chain: `depth` nested loop steps around one script step, as JSON.
std::string NestedLoops(int depth) {
  std::string text = R"({"type":"script","script_id":1})";
  for (int i = 0; i < depth; ++i) {
    // Each pass makes the current text the only body step of a count loop with count "1"; depth 2
    // gives loop(loop(script)).
    text = R"({"type":"loop","loop":{"kind":"count","count":"1"},"body_steps":[)" + text + "]}";
  }
  return "[" + text + "]";
}

Result<void> ValidateJSON(std::string_view params, std::string_view steps, std::string_view trigger,
                          bool auto_approve = false) {
  // On a decode failure QEL_TRY returns early, so a bad params text hides any problem in steps or
  // trigger.
  auto p = QEL_TRY(DecodeTaskParams(params));
  auto s = QEL_TRY(DecodeTaskSteps(steps));
  auto t = QEL_TRY(DecodeTrigger(trigger));
  return ValidateTaskDefinition(p, s, t, auto_approve);
}

TEST(DecodeTaskDefinition, BlankTextsGiveNothingAndBadTextsNameTheProblem) {
  // Empty or whitespace-only text decodes to an empty list, or to no trigger, rather than to an
  // error.
  EXPECT_TRUE(DecodeTaskParams(" \n\t")->empty());
  EXPECT_TRUE(DecodeTaskSteps("")->empty());
  EXPECT_FALSE(DecodeTrigger("  ")->has_value());

  // Unknown keys are rejected even inside nested body_steps, and the message adds the section
  // prefix to the JSON library's Go-style wording.
  auto misspelt = DecodeTaskSteps(R"([{"type":"loop","body_steps":[{"script_idd":3}]}])");
  ASSERT_FALSE(misspelt);
  EXPECT_EQ(misspelt.error().message(), R"(invalid steps JSON: json: unknown field "script_idd")");

  auto params = DecodeTaskParams(R"([{"name":"a","default":"1"}])");
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().message(), R"(invalid params JSON: json: unknown field "default")");

  auto trigger = DecodeTrigger(R"({"type":"event","event":{"source":"log","regex":"x"}})");
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error().message(), R"(invalid trigger JSON: json: unknown field "regex")");

  EXPECT_FALSE(DecodeTaskSteps("[{"));
  EXPECT_FALSE(DecodeTaskSteps(R"({"type":"script"})"));  // not a list
  // Only the first value is read; what follows is not examined.
  EXPECT_EQ(DecodeTaskSteps(R"([{"script_id":1}] trailing {garbage)")->size(), 1u);
  EXPECT_EQ(DecodeTrigger(R"({"type":"manual"}]]])")->value().type, "manual");
}

// A number too large for any integer type made the JSON library throw through
// the decoder and abort the process.
TEST(DecodeTaskDefinition, HugeNumbersFailCleanly) {
  std::string huge(400, '8');  // beyond the range of a double
  auto steps = DecodeTaskSteps("[{\"script_id\":" + huge + "}]");
  ASSERT_FALSE(steps);
  // Only the section prefix is checked; the rest of the wording for an out-of-range number is left
  // open.
  EXPECT_TRUE(steps.error().message().starts_with("invalid steps JSON: ")) << steps.error().message();
  EXPECT_FALSE(DecodeTrigger("{\"interval_seconds\":" + huge + "}"));
}

// A step without a type becomes a script step, and its continue_on_error is set to true even when
// written false, also in nested then_steps. A typed if step keeps the default false.
TEST(DecodeTaskDefinition, UntypedStepsBecomeScriptStepsThatContinueOnError) {
  auto steps = DecodeTaskSteps(
      R"([{"script_id":1,"continue_on_error":false},{"type":"if","if_condition":{"combinator":"AND"},"then_steps":[{"inline_script":"x"}]}])");
  ASSERT_TRUE(steps);
  EXPECT_EQ((*steps)[0].type, "script");
  EXPECT_TRUE((*steps)[0].continue_on_error);
  EXPECT_EQ((*steps)[1].type, "if");
  EXPECT_FALSE((*steps)[1].continue_on_error);
  EXPECT_EQ((*steps)[1].then_steps[0].type, "script");
  EXPECT_TRUE((*steps)[1].then_steps[0].continue_on_error);
}

TEST(ValidateTaskDefinition, ReportsTheFirstFailureWithItsExactMessage) {
  struct Case {
    const char* name;
    const char* params;
    const char* steps;
    const char* trigger;
    bool auto_approve;
    std::string want;  // empty: valid
  };
  // Taken together, the cases show the check order: params, then steps with each step's own fields
  // before its children, then the act/auto-approve rule, then the trigger. The "sometimes" trigger
  // case shows the act rule wins over a bad trigger.
  const Case cases[] = {
      {"empty definition", "", "", "", false, ""},
      {"blank param name", R"([{"name":"  "}])", "", "", false, "invalid param[0]: name is required"},
      {"duplicate param", R"([{"name":"a"},{"name":"a"}])", "", "", false, R"(invalid param[1]: duplicate name "a")"},
      {"names differing by a blank", R"([{"name":"a"},{"name":"a "}])", "", "", false, ""},
      {"empty param type passes", R"([{"name":"a","type":""}])", "", "", false, ""},
      {"bad param type", R"([{"name":"n","type":"float"}])", "", "", false,
       "invalid param[0] (n): type must be one of string/int/bool/password"},
      {"unknown step type", "", R"([{"type":"shell"}])", "", false, R"(invalid step[0]: unknown type "shell")"},
      {"script without script", "", R"([{"type":"script","inline_script":"  "}])", "", false,
       "invalid step[0] (script): either script_id or inline_script is required"},
      {"script id 0 is a script", "", R"([{"type":"script","script_id":0}])", "", false, ""},
      {"ai bad mode first", "", R"([{"type":"ai","ai_mode":"run"}])", "", false,
       R"(invalid step[0] (ai): ai_mode must be "analyze" or "act")"},
      {"ai without instruction", "", R"([{"type":"ai","ai_mode":"act","ai_instruction":" "}])", "", true,
       "invalid step[0] (ai): ai_instruction is required"},
      {"if without condition", "", R"([{"type":"if"}])", "", false, "invalid step[0] (if): if_condition is required"},
      {"empty combinator", "", R"([{"type":"if","if_condition":{"combinator":""}}])", "", false,
       R"(invalid step[0] (if): combinator must be "AND" or "OR")"},
      {"combinator checked before clauses", "",
       R"([{"type":"if","if_condition":{"combinator":"XOR","clauses":[{"operator":"~"}]}}])", "", false,
       R"(invalid step[0] (if): combinator must be "AND" or "OR")"},
      {"lower-case or with blanks passes", "", R"([{"type":"if","if_condition":{"combinator":" or "}}])", "", false, ""},
      {"bad operator", "",
       R"([{"type":"if","if_condition":{"combinator":"AND","clauses":[{"operator":"=="},{"operator":"equals"}]}}])", "",
       false, R"(invalid step[0] (if): clause[1]: unsupported operator "equals")"},
      {"then branch", "", R"([{"script_id":1},{"type":"if","if_condition":{"combinator":"AND"},"then_steps":[{"type":"x"}]}])",
       "", false, R"(invalid step[1] (if then_steps): invalid step[0]: unknown type "x")"},
      {"else branch", "", R"([{"type":"if","if_condition":{"combinator":"AND"},"else_steps":[{"type":"break","body_steps":[{}]}]}])",
       "", false, "invalid step[0] (if else_steps): invalid step[0] (break): must not contain child steps"},
      {"loop without loop", "", R"([{"type":"loop"}])", "", false, "invalid step[0] (loop): loop is required"},
      {"count without count", "", R"([{"type":"loop","loop":{"kind":"count","count":" "}}])", "", false,
       R"(invalid step[0] (loop): count is required when kind="count")"},
      {"foreach without source", "", R"([{"type":"loop","loop":{"kind":"foreach"}}])", "", false,
       R"(invalid step[0] (loop): source is required when kind="foreach")"},
      {"bad loop kind", "", R"([{"type":"loop","loop":{"kind":"while"}}])", "", false,
       R"(invalid step[0] (loop): kind must be "count" or "foreach")"},
      {"loop body wrapped once per level", "",
       R"([{"script_id":1},{"type":"loop","loop":{"kind":"count","count":"2"},"body_steps":[{"type":"script"}]}])", "",
       false,
       "invalid step[1] (loop body_steps): invalid step[0] (script): either script_id or inline_script is required"},
      {"continue with children", "", R"([{"type":"continue","then_steps":[{}]}])", "", false,
       "invalid step[0] (continue): must not contain child steps"},
      {"act step needs auto approve even when the trigger is bad", "",
       R"([{"type":"if","if_condition":{"combinator":"AND"},"then_steps":[{"type":"loop","loop":{"kind":"count","count":"1"},"body_steps":[{"type":"ai","ai_mode":"act","ai_instruction":"fix it"}]}]}])",
       R"({"type":"sometimes"})", false,
       R"(task contains an ai step with ai_mode="act", but ai_auto_approve is false; set ai_auto_approve=true or change the step to ai_mode="analyze")"},
      {"act step with auto approve", "", R"([{"type":"ai","ai_mode":"act","ai_instruction":"fix"}])", "", true, ""},
      {"manual trigger", "", "", R"({"type":"manual"})", false, ""},
      {"empty trigger type", "", "", R"({"type":""})", false, ""},
      {"unknown trigger", "", "", R"({"type":"webhook"})", false, R"(invalid trigger: unknown type "webhook")"},
      {"interval 0", "", "", R"({"type":"interval","interval_seconds":0})", false,
       "invalid trigger (interval): interval_seconds must be > 0"},
      {"cron blank", "", "", R"({"type":"cron","cron_expr":" "})", false, "invalid trigger (cron): cron_expr is required"},
      {"cron minute 61", "", "", R"({"type":"cron","cron_expr":"61 * * * *"})", false,
       "invalid trigger (cron): minute field: value 61 out of bounds [0,59]"},
      {"monitor missing", "", "", R"({"type":"monitor"})", false, "invalid trigger (monitor): monitor object is required"},
      {"monitor source is case-sensitive", "", "", R"({"type":"monitor","monitor":{"source":"System"}})", false,
       "invalid trigger (monitor): source must be one of system/http/database/redis/mongodb/tunnel"},
      {"monitor condition", "", "",
       R"({"type":"monitor","monitor":{"source":"http","condition":{"combinator":"AND","clauses":[{"operator":"~="}]}}})",
       false, R"(invalid trigger (monitor condition): clause[0]: unsupported operator "~=")"},
      {"monitor without condition", "", "", R"({"type":"monitor","monitor":{"source":"redis"}})", false, ""},
      {"event missing", "", "", R"({"type":"event"})", false, "invalid trigger (event): event object is required"},
      {"event source before path", "", "", R"({"type":"event","event":{"source":"syslog"}})", false,
       R"(invalid trigger (event): source must be "file" or "log")"},
      {"event path", "", "", R"({"type":"event","event":{"source":"file","path":" "}})", false,
       "invalid trigger (event): path is required"},
      {"ai missing", "", "", R"({"type":"ai"})", false, "invalid trigger (ai): ai object is required"},
      {"ai resource", "", "", R"({"type":"ai","ai":{"resource":"disk","policy":"p"}})", false,
       "invalid trigger (ai): resource must be one of ssh/log/http/database/redis/mongodb/tunnel"},
      {"ai policy", "", "", R"({"type":"ai","ai":{"resource":"ssh","policy":""}})", false,
       "invalid trigger (ai): policy is required"},
  };
  // Only the first failure is reported, so each case passes only if that first failure is the
  // expected one; any later problem in the same input never appears.
  for (const auto& c : cases) {
    EXPECT_EQ(Message(ValidateJSON(c.params, c.steps, c.trigger, c.auto_approve)), c.want) << c.name;
  }
}

// Twenty nested loops pass. With twenty-one, the depth error is raised for the innermost body list
// and each of the 21 loops wraps it in its own prefix, which the loop below builds from the inside
// out.
TEST(ValidateTaskDefinition, AcceptsTwentyLevelsOfNestingAndNamesEveryLevelBeyond) {
  EXPECT_EQ(Message(ValidateJSON("", NestedLoops(20), "")), "");
  std::string want = "steps nesting exceeds the maximum depth of 20";
  for (int i = 0; i < 21; ++i) want = "invalid step[0] (loop body_steps): " + want;
  EXPECT_EQ(Message(ValidateJSON("", NestedLoops(21), "")), want);
}

// Validation accepts " or " by ignoring blanks and case, but the stored combinator keeps the text
// as written.
TEST(ValidateTaskDefinition, StoresTheCombinatorAsWritten) {
  auto steps = DecodeTaskSteps(R"([{"type":"if","if_condition":{"combinator":" or "}}])");
  ASSERT_TRUE(steps);
  EXPECT_TRUE(ValidateTaskDefinition({}, *steps, std::nullopt, false));
  EXPECT_EQ((*steps)[0].if_condition->combinator, " or ");
}

// The reference's own examples must pass the strict decoders and the validator,
// or the model would be taught to write definitions that are refused.
TEST(TaskSyntaxReference, ExamplesPassTheStrictDecodersAndTheValidator) {
  std::string doc = TaskSyntaxReference();
  EXPECT_GT(doc.size(), 3000u);
  EXPECT_TRUE(doc.starts_with("# "));
  re2::StringPiece input(doc);
  std::string title, body;
  int examples = 0;
  // The pattern matches a level-three heading followed directly by a fenced json block. (?s) lets
  // .*? span lines, and the lazy match ends at the first closing fence. FindAndConsume moves input
  // past each match, so every example is visited once.
  while (RE2::FindAndConsume(&input, R"((?s)### ([^\n]+)\n```json\n(.*?)\n```\n)", &title, &body)) {
    ++examples;
    auto json = utils::ParseJSON(body);
    ASSERT_TRUE(json) << title;
    Task whole;
    // Reading the example as a whole Task with unknown keys rejected also checks the top-level
    // fields, which the section decoders never see, and supplies ai_auto_approve to the validator.
    ASSERT_TRUE(Decode(*json, whole, utils::UnknownKeys::kReject)) << title;
    // Writes one section back out as compact text for the section decoders; a missing key becomes
    // empty text, which decodes as nothing.
    auto text_of = [&](const char* key) {
      return json->contains(key) ? utils::ToGoJSON((*json)[key], utils::JsonStyle::kCompact) : std::string();
    };
    auto params = DecodeTaskParams(text_of("params"));
    auto steps = DecodeTaskSteps(text_of("steps"));
    auto trigger = DecodeTrigger(text_of("trigger"));
    ASSERT_TRUE(params && steps && trigger) << title;
    EXPECT_EQ(Message(ValidateTaskDefinition(*params, *steps, *trigger, whole.ai_auto_approve)), "") << title;
    EXPECT_FALSE(whole.name.empty()) << title;
  }
  // Exactly two examples are required, and the two find calls pin their headings, so a renamed
  // heading or a broken fence fails here instead of being silently skipped.
  EXPECT_EQ(examples, 2);
  EXPECT_NE(doc.find("### 巡检任务（if 条件 + loop 循环 + 多连接）"), std::string::npos);
  EXPECT_NE(doc.find("### 自动修复任务（ai act 步骤 + interval 触发）"), std::string::npos);
}

}  // namespace
}  // namespace qel::taskmanager
