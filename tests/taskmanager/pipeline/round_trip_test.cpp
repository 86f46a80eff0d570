// The editor switches between steps and text on every edit, so what the
// formatter writes must parse back to the same steps.
#include <gtest/gtest.h>

#include <string>

#include "taskmanager/pipeline/fake_script_resolver.h"
#include "taskmanager/pipeline/formatter.h"
#include "taskmanager/pipeline/parser.h"
#include "taskmanager/pipeline/step_builders.h"

namespace qel::taskmanager::pipeline {
namespace {

using namespace build;

// Names with spaces, quotes, a backslash and non-ASCII text, plus script id 0, make the formatter
// quote and escape names that Parse must resolve back to the same ids.
FakeScriptResolver Scripts() {
  return FakeScriptResolver({{0, "zero"}, {1, "deploy.sh"}, {2, "say \"hi\" \\ bye"}, {3, "清理 日志"}});
}

// Ids are renumbered by every parse; everything else must survive.
Steps WithoutIDs(Steps steps) {
  // Clears ids at every depth by recursing into the then, else and body children. Steps arrive by
  // value, so the caller's list keeps its ids.
  for (TaskStep& s : steps) {
    s.id.clear();
    s.then_steps = WithoutIDs(std::move(s.then_steps));
    s.else_steps = WithoutIDs(std::move(s.else_steps));
    s.body_steps = WithoutIDs(std::move(s.body_steps));
  }
  return steps;
}

// Formats with one resolver and parses the text back with the same one. A failure at either stage
// is recorded and yields an empty list, so the final comparison still fails visibly. A parse
// failure also prints the formatted text.
Steps ReadBack(const Steps& steps) {
  FakeScriptResolver resolver = Scripts();
  auto text = Format(steps, resolver);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  if (!text) return {};
  auto parsed = Parse(*text, resolver);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().Error() << "\n" << *text;
  return parsed ? WithoutIDs(*parsed) : Steps{};
}

TEST(RoundTrip, StepsOfEveryStatementReadBackUnchanged) {
  // The inputs leave ids empty to match WithoutIDs and cover what the text must preserve: escapes
  // and control characters in argument values, an empty value and a repeated name, try on script
  // 0, inline bodies whose lines look like closing braces, empty and blank-line bodies, nested if,
  // foreach and repeat blocks, an empty repeat count, and a clause whose left side is the word if.
  const Steps steps = {
      Script("", 1, {Arg("env", "prod"), Arg("msg", "a \"b\" \\c\nd\te\r"), Arg("empty", ""), Arg("env", "{{x}}")}, "r1"),
      Try(Script("", 0)),
      Script("", 2, {}, "名字"),
      Try(Inline("", "python3", "import sys\nif True: {\n  }\n} not the end\n", {Arg("n", "5")}, "out")),
      Inline("", "shell", "\n\n"),
      Inline("", "shell", ""),
      If("", Cond("AND", {Clause("{{r1.exit_code}}", "==", "0"), Clause("a b", "!=", ""), Clause("x", "isEmpty")}),
         {Script("", 3), Foreach("", "host", "{{hosts}}", "\n",
                              {If("", Cond("OR", {Clause("{{host}}", "contains", "db"),
                                                  Clause("{{host}}", "matches", "^web-[0-9]+$")}),
                                  {Bare("", "continue")}, {Bare("", "break")})})},
         {Repeat("", "{{count}}", {Repeat("", "3", {Bare("", "break")})}), If("", Cond("AND", {Clause("if", ">=", "1.5")}), {})}),
      Foreach("", "item", "a,b,c", ",", {}),
      Repeat("", "", {Script("", 1)}),
      If("", Cond("OR", {Clause("1", "<", "2"), Clause("-1", "<=", "x"), Clause("y", ">", "z"), Clause("q", "notEmpty")}),
         {}),
  };
  EXPECT_EQ(ReadBack(steps), steps);
}

// Applies change to a copy, so a table row can set fields the builders leave alone.
TaskStep Modified(TaskStep s, void (*change)(TaskStep&)) {
  change(s);
  return s;
}

// The documented losses: the text has no place for these values.
struct LossCase {
  // written is one step; read_back is the whole list the round trip must yield, which is empty
  // when the step has no text form.
  std::string name;
  TaskStep written;
  Steps read_back;
};

class LossTable : public testing::TestWithParam<LossCase> {};

TEST_P(LossTable, ReadsBackAsDocumented) { EXPECT_EQ(ReadBack({GetParam().written}), GetParam().read_back); }

// Each row pins one loss. A lower-case or and a single-clause OR both come back as AND, an inline
// body gains a final line feed, and an empty language reads back as shell. Fields the text has no
// place for come back empty or at their builder values.
INSTANTIATE_TEST_SUITE_P(
    RoundTrip, LossTable,
    testing::Values(
        LossCase{"EmptyTypeBecomesScript", Modified(Script("", 1), [](TaskStep& s) { s.type = ""; }), {Script("", 1)}},
        LossCase{"OrderIsNotWritten", Modified(Script("", 1), [](TaskStep& s) { s.order = 4; }), {Script("", 1)}},
        LossCase{"ArgumentDetailsAreNotWritten",
                 Script("", 1, {ScriptArgument{.name = "a", .type = "int", .default_value = "1", .required = true,
                                            .description = "d"}}),
                 {Script("", 1, {Arg("a", "1")})}},
        LossCase{"AIStepIsAbsent", Bare("", "ai"), {}},
        LossCase{"InlineFieldsBesideAScriptIDAreDropped",
                 Modified(Script("", 1), [](TaskStep& s) { s.inline_script = "x\n", s.inline_language = "bash"; }),
                 {Script("", 1)}},
        LossCase{"EmptyLanguageReadsAsShell", Inline("", "", "x\n"), {Inline("", "shell", "x\n")}},
        LossCase{"EmptyLanguageWithArgumentsReadsAsShell", Inline("", "", "x\n", {Arg("a", "1")}),
                 {Inline("", "shell", "x\n", {Arg("a", "1")})}},
        LossCase{"InlineScriptGainsFinalLineFeed", Inline("", "sh", "a\nb"), {Inline("", "sh", "a\nb\n")}},
        LossCase{"LowerCaseOrReadsAsAnd",
                 If("", Cond("or", {Clause("a", "==", "1"), Clause("b", "==", "2")}), {}),
                 {If("", Cond("AND", {Clause("a", "==", "1"), Clause("b", "==", "2")}), {})}},
        LossCase{"SingleClauseOrReadsAsAnd", If("", Cond("OR", {Clause("a", "==", "1")}), {}),
                 {If("", Cond("AND", {Clause("a", "==", "1")}), {})}},
        LossCase{"RightSideOfIsEmptyIsDropped", If("", Cond("AND", {Clause("a", "isEmpty", "junk")}), {}),
                 {If("", Cond("AND", {Clause("a", "isEmpty")}), {})}},
        LossCase{"ResultNameAndTryOfNonScriptStepsAreDropped",
                 Modified(Repeat("", "2", {}), [](TaskStep& s) { s.result_name = "r", s.continue_on_error = true; }),
                 {Repeat("", "2", {})}},
        LossCase{"UnusedLoopFieldsAreDropped",
                 Modified(Repeat("", "2", {}), [](TaskStep& s) { s.loop->source = "x", s.loop->item_name = "i"; }),
                 {Repeat("", "2", {})}}),
    [](const auto& tc) { return tc.param.name; });

// Text the user wrote: parse, write, parse again gives the very same steps,
// ids included (the same structure is numbered the same way).
class TextRoundTrip : public testing::TestWithParam<std::string> {};

// The first parse assigns ids. The second parse of the formatted text must match it, ids included,
// and formatting that result again must reproduce the same text.
TEST_P(TextRoundTrip, ReparsesToTheSameSteps) {
  FakeScriptResolver resolver = Scripts();
  auto first = Parse(GetParam(), resolver);
  ASSERT_TRUE(first.has_value()) << first.error().Error();
  auto text = Format(*first, resolver);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  auto second = Parse(*text, resolver);
  ASSERT_TRUE(second.has_value()) << second.error().Error() << "\n" << *text;
  EXPECT_EQ(*second, *first) << *text;
  // Formatting is a fixed point after one pass.
  auto again = Format(*second, resolver);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *text);
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrip, TextRoundTrip,
    testing::Values("run \"deploy.sh\" env=prod -> r1\nif {{r1.exit_code}} == 0 {\n    run \"deploy.sh\"\n}\n",
                    "repeat {{n}} { break } run #1\n",
                    "# comment\nrun #2 a=if b=\"x=y\" c=-1 -> out\n\n\nif \"a\" == \"\" {\n} else {\n  run #0\n}\n",
                    "foreach l in {{lines\n}} sep=\"\\t\" {\n  if {{l}} isEmpty || {{l}} matches \"^#\" { continue }\n"
                    "  try inline bash x={{l}} {\n  echo \"$x\"\n}\n}\n",
                    "if a == b && c != d && e > f && g < h && i >= j && k <= l { }\n",
                    // Found by fuzzing: an empty inline body was written as one
                    // blank line, which reads back as a line feed.
                    "try inline python v=\"1\" -> out {\n}\n"));

}  // namespace
}  // namespace qel::taskmanager::pipeline
