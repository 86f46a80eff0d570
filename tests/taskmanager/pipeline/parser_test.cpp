/*
 * Drives Parse over source text with a FakeScriptResolver and compares the result with steps built
 * by the step_builders helpers, or with the exact ParseError. Beside the two tables, separate
 * tests check four things: how often and in what order the resolver is consulted, that resolver
 * failures keep their text, that block nesting stops at kMaxBlockDepth instead of recursing
 * without bound, and how step ids are numbered. Every test builds its own resolver because the
 * fake records each lookup in resolves.
 */
#include "taskmanager/pipeline/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "taskmanager/pipeline/fake_script_resolver.h"
#include "taskmanager/pipeline/nesting_limit.h"
#include "taskmanager/pipeline/step_builders.h"

namespace qel::taskmanager::pipeline {
namespace {

using namespace build;

// Ids 2 and 3 share the name backup, so a quoted lookup of it is ambiguous. Id 4 has a non-ASCII
// name containing a space.
FakeScriptResolver Scripts() {
  return FakeScriptResolver({{1, "deploy.sh"}, {2, "backup"}, {3, "backup"}, {4, "清理 日志"}});
}

struct ParseCase {
  std::string name;
  std::string text;
  Steps want;
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesSteps) {
  // A fresh resolver per row keeps recorded lookups from leaking between rows.
  FakeScriptResolver resolver = Scripts();
  auto got = Parse(GetParam().text, resolver);
  // The error text is streamed only to explain a failed parse.
  ASSERT_TRUE(got.has_value()) << got.error().Error();
  EXPECT_EQ(*got, GetParam().want);
}

// Step ids p-N are handed out as each step is finished, so children are numbered before the block
// that holds them. In the one-line repeat row, break is p-1, the repeat is p-2 and the following
// run is p-3. Quoted run names go through the resolver, while #N references are taken as written,
// so #0 and #999 pass. The sep escape \n becomes a line feed, an inline with no language reads as
// shell, repeated argument names stay in order, and an inline body keeps lines such as "  }"
// verbatim.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseTable,
    testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"OnlyCommentsAndBlankLines", "# a\n\n   # b\n\n", {}},
        ParseCase{"EditorExample",
                  "run \"deploy.sh\" env=prod -> r1\nif {{r1.exit_code}} == 0 {\n    run \"deploy.sh\"\n}\n",
                  {Script("p-1", 1, {Arg("env", "prod")}, "r1"),
                   If("p-3", Cond("AND", {Clause("{{r1.exit_code}}", "==", "0")}), {Script("p-2", 1)})}},
        ParseCase{"ForeachWithSeparatorEscape",
                  "foreach host in {{hosts}} sep=\"\\n\" {\n  run #7 h={{host}}\n}",
                  {Foreach("p-2", "host", "{{hosts}}", "\n", {Script("p-1", 7, {Arg("h", "{{host}}")})})}},
        ParseCase{"RepeatOnOneLineSharesLineWithNextStatement",
                  "repeat {{n}} { break } run #1\n",
                  {Repeat("p-2", "{{n}}", {Bare("p-1", "break")}), Script("p-3", 1)}},
        ParseCase{"BreakAndContinueInsideIfInsideLoop",
                  "repeat 3 {\n  if a == b {\n    break\n  } else {\n    continue\n  }\n}\n",
                  {Repeat("p-4", "3", {If("p-3", Cond("AND", {Clause("a", "==", "b")}), {Bare("p-1", "break")},
                                          {Bare("p-2", "continue")})})}},
        ParseCase{"ElseOnALaterLine",
                  "if a != b {\n}\n\n# why not\nelse {\n  run #2\n}\n",
                  {If("p-2", Cond("AND", {Clause("a", "!=", "b")}), {}, {Script("p-1", 2)})}},
        ParseCase{"OrConditionWithKeywordOperators",
                  "if \"a b\" contains x || {{v}} matches ^a.*$ || z isEmpty || 5 >= -3 {\n}\n",
                  {If("p-1",
                      Cond("OR", {Clause("a b", "contains", "x"), Clause("{{v}}", "matches", "^a.*$"),
                                  Clause("z", "isEmpty"), Clause("5", ">=", "-3")}),
                      {})}},
        ParseCase{"AndConditionWithNotEmpty",
                  "if x notEmpty && y < 10 && y <= 9 && y > 1 {\n}\n",
                  {If("p-1",
                      Cond("AND", {Clause("x", "notEmpty"), Clause("y", "<", "10"), Clause("y", "<=", "9"),
                                   Clause("y", ">", "1")}),
                      {})}},
        ParseCase{"ArgumentValuesOfEveryKind",
                  "run #1 a=run b=\"x y\" c={{p}} d=42 e=/tmp/*.log a=2\n",
                  {Script("p-1", 1,
                       {Arg("a", "run"), Arg("b", "x y"), Arg("c", "{{p}}"), Arg("d", "42"), Arg("e", "/tmp/*.log"),
                        Arg("a", "2")})}},
        ParseCase{"ScriptReferenceZeroIsPresentAndUnchecked", "run #0\nrun #999\n", {Script("p-1", 0), Script("p-2", 999)}},
        ParseCase{"NonAsciiNamesAndValues",
                  "run \"清理 日志\" 目录=\"/var/日志\" -> 结果\n",
                  {Script("p-1", 4, {Arg("目录", "/var/日志")}, "结果")}},
        ParseCase{"TryRunAndTryInline",
                  "try run #1\ntry inline python v=\"1\" -> out {\nprint(1)\n  }\n}\n",
                  {Try(Script("p-1", 1)), Try(Inline("p-2", "python", "print(1)\n  }\n", {Arg("v", "1")}, "out"))}},
        ParseCase{"InlineWithoutLanguageIsShell",
                  "repeat 2 {\n    inline {\n  echo hi\n}\n}\n",
                  {Repeat("p-2", "2", {Inline("p-1", "shell", "  echo hi\n")})}},
        ParseCase{"InlineInsideBlockNeedsNoNewlineAfterClosingBrace",
                  "if a == b {\ninline bash {\nx\n}\n} else {\n}",
                  {If("p-2", Cond("AND", {Clause("a", "==", "b")}), {Inline("p-1", "bash", "x\n")})}}),
    [](const auto& tc) { return tc.param.name; });

// Unlike the lexer's error table, this one compares only the ParseError value; the rendered text
// is streamed just to explain a mismatch.
struct ParseErrorCase {
  std::string name;
  std::string text;
  ParseError want;
};

class ParseErrorTable : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseErrorTable, FailsWithExactError) {
  FakeScriptResolver resolver = Scripts();
  auto got = Parse(GetParam().text, resolver);
  // ASSERT stops the test before got.error() could be read from a successful result.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), GetParam().want) << got.error().Error();
}

// Resolver outcomes (unknown and ambiguous names) carry the run's line and column 0, while syntax
// errors point at the offending token. The missing-placeholder row fails at column 23 because
// everything from the '#' on lexes as a comment, leaving the parser only a Newline.
// 9223372036854775808 is one past the largest int64, so it is rejected just like a reference
// written in non-ASCII digits. A carriage return before a line feed is its own token and is
// rejected right after the '{' at column 11. Lexer errors come through with their own position.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseErrorTable,
    testing::Values(
        ParseErrorCase{"BreakAtTopLevel", "break", {1, 1, "'break' outside loop"}},
        ParseErrorCase{"ContinueInIfOutsideLoop", "if a == b {\n  continue\n}\n", {2, 3, "'continue' outside loop"}},
        ParseErrorCase{"ElseWithoutIf", "else {\n}\n", {1, 1, "unexpected token \"else\""}},
        ParseErrorCase{"StrayClosingBrace", "run #1\n}\n", {2, 1, "unexpected token \"}\""}},
        ParseErrorCase{"StatementStartsWithString", "  \"x\"", {1, 3, "unexpected token \"x\""}},
        ParseErrorCase{"RunWithoutTarget", "run\n", {1, 4, "expected script name or #ID after 'run'"}},
        ParseErrorCase{"RunOfMissingPlaceholder", "run #<missing-3> a=\"b\"\n",
                       {1, 23, "expected script name or #ID after 'run'"}},
        ParseErrorCase{"UnknownScript", "\nrun \"nope\" a=1\n", {2, 0, "unknown script \"nope\""}},
        ParseErrorCase{"AmbiguousScript", "run \"backup\"\n", {1, 0, "script \"backup\" is ambiguous, use #ID"}},
        ParseErrorCase{"ScriptReferenceInOtherDigits", "run #٣\n", {1, 5, "invalid script reference \"#٣\""}},
        ParseErrorCase{"ScriptReferenceBeyondRange", "run #9223372036854775808\n",
                       {1, 5, "invalid script reference \"#9223372036854775808\""}},
        ParseErrorCase{"RunFollowedByBraceOnSameLine", "repeat 2 { run #1 }\n", {1, 19, "expected newline at end of statement"}},
        ParseErrorCase{"RunWithResultFollowedByBrace", "repeat 2 {\n  run #1 -> r }\n",
                       {2, 15, "expected newline at end of statement"}},
        ParseErrorCase{"InlineHeadEndedByClosingBrace", "inline bash }\n", {1, 13, "expected '{' to open inline body"}},
        ParseErrorCase{"ArgumentWithoutEquals", "run #1 env prod\n",
                       {1, 8, "unexpected identifier \"env\" (did you forget '=' for an argument?)"}},
        ParseErrorCase{"EqualsAtLineEnd", "run #1 env=\n", {1, 12, "expected value after '='"}},
        ParseErrorCase{"ArrowWithoutName", "run #1 -> \"r\"\n", {1, 11, "expected variable name after '->'"}},
        ParseErrorCase{"ArgumentsAfterArrow", "run #1 -> r a=1\n", {1, 13, "expected newline at end of statement"}},
        ParseErrorCase{"StringInArguments", "run #1 \"x\"\n", {1, 8, "unexpected token \"x\" in arguments"}},
        ParseErrorCase{"InlineWithoutBrace", "inline bash a=1\n", {1, 16, "expected '{' to open inline body"}},
        ParseErrorCase{"TryBeforeIf", "try if a == b {\n}\n", {1, 10, "unexpected token \"==\" in arguments"}},
        ParseErrorCase{"TryBeforeOtherWordHasNoRawBody", "try x {\n", {1, 8, "expected inline body"}},
        ParseErrorCase{"MixedConnectives", "if a == 1 && b == 2 || c == 3 {\n}\n",
                       {1, 21, "cannot mix '&&' and '||' in one condition"}},
        ParseErrorCase{"ConditionWithoutOperator", "if {{x}} {\n}\n", {1, 10, "expected operator, got \"{\""}},
        ParseErrorCase{"ConditionEndsAtLineEnd", "if a\n{\n}\n", {1, 5, "expected operator, got \"\\n\""}},
        ParseErrorCase{"ConditionWithoutRightOperand", "if a == {\n}\n", {1, 9, "expected operand, got \"{\""}},
        ParseErrorCase{"EmptyCondition", "if  {\n}\n", {1, 5, "expected operand, got \"{\""}},
        ParseErrorCase{"ElseIf", "if a == b {\n} else if c == d {\n}\n", {2, 8, "expected '{'"}},
        ParseErrorCase{"UnterminatedBlock", "repeat 3 {\n  break\n", {3, 0, "unterminated block"}},
        ParseErrorCase{"ForeachWithoutItem", "foreach {\n}\n", {1, 9, "expected item variable name after 'foreach'"}},
        ParseErrorCase{"ForeachWithoutIn", "foreach x of y {\n}\n", {1, 11, "expected 'in' after foreach variable"}},
        ParseErrorCase{"SepWithoutEquals", "foreach x in y sep \",\" {\n}\n", {1, 20, "expected '=' after sep"}},
        ParseErrorCase{"SepWithoutString", "foreach x in y sep=, {\n}\n", {1, 20, "expected string after sep="}},
        ParseErrorCase{"ForeachOtherOption", "foreach x in y by=\",\" {\n}\n", {1, 16, "expected '{'"}},
        ParseErrorCase{"RepeatWithoutCount", "repeat {\n}\n", {1, 8, "expected operand, got \"{\""}},
        ParseErrorCase{"CarriageReturnLineEnds", "repeat 2 {\r\n  break\r\n}\r\n", {1, 11, "unexpected token \"\\r\""}},
        ParseErrorCase{"LexerFaultsPassThrough", "run #1\nrun \"x\n", {2, 5, "unterminated string"}}),
    [](const auto& tc) { return tc.param.name; });

TEST(Parser, CallsResolverOncePerQuotedRunInTextOrder) {
  FakeScriptResolver resolver = Scripts();
  // Only quoted run names reach the resolver, each once and in text order, including the one
  // nested in the repeat. The #2 reference causes no lookup.
  ASSERT_TRUE(Parse("run \"deploy.sh\"\nrun #2\nrepeat 1 {\n  run \"清理 日志\"\n}\n", resolver));
  EXPECT_EQ(resolver.resolves, (std::vector<std::string>{"deploy.sh", "清理 日志"}));

  FakeScriptResolver untouched = Scripts();
  // Text holding only a comment parses without a single lookup.
  ASSERT_TRUE(Parse("# only a comment\n", untouched));
  EXPECT_TRUE(untouched.resolves.empty());
}

TEST(Parser, ResolverFailuresOtherThanTheSentinelsKeepTheirText) {
  FakeScriptResolver resolver = Scripts();
  // A lookup that failed, and a sentinel that was wrapped on the way: neither
  // means the script does not exist, so neither may read as "unknown script".
  for (const qel::Error& failure : {qel::Error::Msg("failed to read scripts: disk full"),
                                    qel::Error::Wrap("script lookup", ErrScriptNotFound())}) {
    // Each pass overwrites failure on the same resolver.
    resolver.failure = failure;
    auto got = Parse("\n\nrun \"deploy.sh\"\n", resolver);
    ASSERT_FALSE(got.has_value());
    // The parser must report the failure on the run's line (3, after two blank lines) with column
    // 0 and the failure's whole message, wrap prefix included.
    EXPECT_EQ(got.error(), (ParseError{3, 0, failure.message()}));
  }
}

// Builds depth nested repeat blocks around one break. Each opener is its own line, so the n-th
// block's '{' sits at line n, column 10.
std::string NestedRepeats(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "repeat 1 {\n";
  text += "break\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  FakeScriptResolver resolver;
  // Exactly kMaxBlockDepth levels still parse.
  EXPECT_TRUE(Parse(NestedRepeats(kMaxBlockDepth), resolver).has_value());

  // One level more fails at the '{' of the extra block, at line kMaxBlockDepth + 1, column 10.
  auto too_deep = Parse(NestedRepeats(kMaxBlockDepth + 1), resolver);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), (ParseError{kMaxBlockDepth + 1, 10, "blocks nested more than 100 levels deep"}));

  // Far beyond the limit the parser stops at the limit instead of recursing on.
  auto hostile = Parse(std::string(1'000'000, '{'), resolver);
  EXPECT_FALSE(hostile.has_value());
  // The run of braces only has to fail. The very deep repeats must give the depth message rather
  // than any other error.
  auto hostile_blocks = Parse(NestedRepeats(200'000), resolver);
  ASSERT_FALSE(hostile_blocks.has_value());
  EXPECT_EQ(hostile_blocks.error().Message, "blocks nested more than 100 levels deep");
}

// Numbering traced: run #1 is p-1, continue is p-2, its foreach is p-3, the enclosing repeat is
// p-4 and the trailing run is p-5, all distinct.
TEST(Parser, StepIDsAreUniqueAndChildrenComeFirst) {
  FakeScriptResolver resolver;
  auto got = Parse("repeat 2 {\n  run #1\n  foreach x in y {\n    continue\n  }\n}\nrun #2\n", resolver);
  ASSERT_TRUE(got.has_value()) << got.error().Error();
  const TaskStep& loop = (*got)[0];
  EXPECT_EQ(loop.id, "p-4");
  EXPECT_EQ(loop.body_steps[0].id, "p-1");
  EXPECT_EQ(loop.body_steps[1].id, "p-3");
  EXPECT_EQ(loop.body_steps[1].body_steps[0].id, "p-2");
  EXPECT_EQ((*got)[1].id, "p-5");
}

}  // namespace
}  // namespace qel::taskmanager::pipeline
