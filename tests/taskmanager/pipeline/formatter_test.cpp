/*
 * Tests Format, which turns a tree of Steps into pipeline text and asks a ScriptResolver for
 * stored script names. Table tests cover the exact text produced, the choice between bare and
 * quoted operands, and the refusals that carry kErrNotExpressible with their messages. Separate
 * tests cover the block-nesting limit and the order in which the resolver is consulted. Every
 * fixture builds its own FakeScriptResolver, so the recorded calls do not carry over between
 * tests.
 */
#include "taskmanager/pipeline/formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "taskmanager/pipeline/fake_script_resolver.h"
#include "taskmanager/pipeline/nesting_limit.h"
#include "taskmanager/pipeline/step_builders.h"

namespace qel::taskmanager::pipeline {
namespace {

using namespace build;

// Id 1 is a plain name. Id 2 holds quotes and a backslash to exercise escaping. Ids not listed
// here, such as 7 and 9, exercise the missing-script path.
FakeScriptResolver Scripts() { return FakeScriptResolver({{1, "deploy.sh"}, {2, "say \"hi\" \\ bye"}}); }

struct FormatCase {
  std::string name;
  Steps steps;
  std::string want;
};

class FormatTable : public testing::TestWithParam<FormatCase> {};

// A fresh resolver per case keeps the recorded lookups from leaking between parameters.
TEST_P(FormatTable, WritesText) {
  FakeScriptResolver resolver = Scripts();
  auto got = Format(GetParam().steps, resolver);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, GetParam().want);
}

// These helpers change one field of a builder's output, making steps that the builders themselves
// do not produce.
TaskStep WithType(TaskStep s, std::string type) {
  s.type = std::move(type);
  return s;
}

TaskStep WithoutLoop(TaskStep s) {
  s.loop.reset();
  return s;
}

TaskStep WithoutCondition(TaskStep s) {
  s.if_condition.reset();
  return s;
}

// Expected escapes: quote, backslash and newline are escaped, while tab and carriage return stay
// raw inside quotes. An unresolved id becomes "#<missing-N>". Unsupported step types, which are
// matched by case as "Script" shows, become comments with newlines escaped. A loop that is absent
// or of an unknown kind becomes a comment and its body is dropped. Only an exact "OR" joins
// clauses with "||". An inline body and its closing brace always start in column one, whatever the
// indent.
INSTANTIATE_TEST_SUITE_P(
    Formatter, FormatTable,
    testing::Values(
        FormatCase{"Empty", {}, ""},
        FormatCase{"EditorExample",
                   {Script("a", 1, {Arg("env", "prod")}, "r1"),
                    If("b", Cond("AND", {Clause("{{r1.exit_code}}", "==", "0")}), {Script("c", 1)})},
                   "run \"deploy.sh\" env=\"prod\" -> r1\n"
                   "if {{r1.exit_code}} == 0 {\n"
                   "    run \"deploy.sh\"\n"
                   "}\n"},
        FormatCase{"TryRunEmptyTypeMeansScript", {WithType(Try(Script("a", 1)), "")}, "try run \"deploy.sh\"\n"},
        FormatCase{"NameAndValuesEscaped",
                   {Script("a", 2, {Arg("v", "a\"b\\c\nd\te\r")})},
                   "run \"say \\\"hi\\\" \\\\ bye\" v=\"a\\\"b\\\\c\\nd\te\r\"\n"},
        FormatCase{"MissingScriptIsAPlaceholderComment", {Script("a", 7, {Arg("x", "1")}, "r")},
                   "run #<missing-7> x=\"1\" -> r\n"},
        FormatCase{"AIAndUnknownStepsAreComments",
                   {Repeat("a", "2", {Bare("b", "ai"), Bare("c", "Script"), Bare("d", "x\nrun #1")})},
                   "repeat 2 {\n"
                   "    # <unsupported step type: ai>\n"
                   "    # <unsupported step type: Script>\n"
                   "    # <unsupported step type: x\\nrun #1>\n"
                   "}\n"},
        FormatCase{"InvalidAndUnknownLoopsDropTheirBodies",
                   {WithoutLoop(Repeat("a", "2", {Script("b", 1)})),
                    If("c", Cond("AND", {Clause("a", "isEmpty")}),
                       {Foreach("d", "x", "y", "", {Script("e", 1)})}),
                    [] {
                      // Replaces the loop kind with one the formatter does not know, to reach the
                      // unknown-kind comment.
                      TaskStep s = Repeat("f", "1", {Script("g", 1)});
                      s.loop->kind = "while";
                      return s;
                    }()},
                   "# <invalid loop>\n"
                   "if a isEmpty {\n"
                   "    foreach x in y {\n"
                   "        run \"deploy.sh\"\n"
                   "    }\n"
                   "}\n"
                   "# <unknown loop kind: while>\n"},
        FormatCase{"ForeachSeparatorsAreQuoted",
                   {Foreach("a", "line", "{{out}}", "\n", {Bare("b", "break")}),
                    Foreach("c", "w", "{{out}}", " ", {Bare("d", "continue")})},
                   "foreach line in {{out}} sep=\"\\n\" {\n"
                   "    break\n"
                   "}\n"
                   "foreach w in {{out}} sep=\" \" {\n"
                   "    continue\n"
                   "}\n"},
        FormatCase{"OnlyExactORJoinsWithOr",
                   {If("a", Cond("or", {Clause("a", "==", "1"), Clause("b", "notEmpty", "ignored")}), {}),
                    If("b", Cond("OR", {Clause("a", "contains", "x"), Clause("b", "matches", "^y")}), {})},
                   "if a == 1 && b notEmpty {\n"
                   "}\n"
                   "if a contains x || b matches ^y {\n"
                   "}\n"},
        FormatCase{"IfWithoutConditionOrClauses",
                   {WithoutCondition(If("a", {}, {})), If("b", Cond("AND", {}), {})},
                   "if  {\n}\nif  {\n}\n"},
        FormatCase{"ElseBlockOnlyWhenNotEmpty",
                   {If("a", Cond("AND", {Clause("x", ">", "1")}), {Script("b", 1)}, {Script("c", 1)})},
                   "if x > 1 {\n"
                   "    run \"deploy.sh\"\n"
                   "} else {\n"
                   "    run \"deploy.sh\"\n"
                   "}\n"},
        FormatCase{"InlineBodyStaysInColumnOne",
                   {If("a", Cond("AND", {Clause("x", "==", "y")}),
                       {Try(Inline("b", "python", "print('}')", {Arg("n", "1")}, "out")), Inline("c", "", "")})},
                   "if x == y {\n"
                   "    try inline python n=\"1\" -> out {\n"
                   "print('}')\n"
                   "}\n"
                   "    inline {\n"
                   "}\n"
                   "}\n"},
        FormatCase{"InlineFieldsOfAStoredScriptStepAreDropped",
                   {[] {
                     // A stored-script step with inline fields set; the expected text shows the
                     // formatter ignores those fields.
                     TaskStep s = Script("a", 1);
                     s.inline_script = "echo ignored\n";
                     s.inline_language = "bash";
                     return s;
                   }()},
                   "run \"deploy.sh\"\n"}),
    [](const auto& tc) { return tc.param.name; });

// Bare text is kept only where the lexer reads it back as the same one value.
struct OperandCase {
  std::string text;
  std::string written;
};

class OperandTable : public testing::TestWithParam<OperandCase> {};

// Each text is placed in all three operand positions: both sides of a clause, the foreach source
// and the repeat count. It must be written the same way in each.
TEST_P(OperandTable, IsBareOnlyWhenItReadsBackAsOneValue) {
  FakeScriptResolver resolver;
  const std::string& text = GetParam().text;
  auto got = Format({If("a", Cond("AND", {Clause(text, "==", text)}), {}),
                     Foreach("b", "x", text, "", {}), Repeat("c", text, {})},
                    resolver);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const std::string& w = GetParam().written;
  // With written "abc", the expected text starts "if abc == abc {\n}\n".
  EXPECT_EQ(*got, "if " + w + " == " + w + " {\n}\nforeach x in " + w + " {\n}\nrepeat " + w + " {\n}\n");
}

// Kept bare: words, integers (signed too), placeholders even with inner blanks, paths with '/' and
// '*', and non-ASCII text. Quoted: empty text, blanks, keywords and operator names, decimals,
// hyphenated words, a leading '#', '=', unbalanced braces, control characters and '!'.
INSTANTIATE_TEST_SUITE_P(Formatter, OperandTable,
                         testing::Values(OperandCase{"abc", "abc"}, OperandCase{"12", "12"},
                                         OperandCase{"{{a b}}", "{{a b}}"}, OperandCase{"-5", "-5"},
                                         OperandCase{"/var/*.log", "/var/*.log"}, OperandCase{"中文", "中文"},
                                         OperandCase{"", "\"\""}, OperandCase{"a b", "\"a b\""},
                                         OperandCase{"if", "\"if\""}, OperandCase{"isEmpty", "\"isEmpty\""},
                                         OperandCase{"1.5", "\"1.5\""}, OperandCase{"x-y", "\"x-y\""},
                                         OperandCase{"1 && z == 2", "\"1 && z == 2\""},
                                         OperandCase{"\"q\"", "\"\\\"q\\\"\""}, OperandCase{"#1", "\"#1\""},
                                         OperandCase{"#x", "\"#x\""}, OperandCase{"a=b", "\"a=b\""},
                                         OperandCase{"{{a}}}}", "\"{{a}}}}\""}, OperandCase{"x\r", "\"x\r\""},
                                         OperandCase{"a\nb", "\"a\\nb\""}, OperandCase{"!", "\"!\""}));

struct FormatErrorCase {
  std::string name;
  Steps steps;
  std::string message;
};

class FormatErrorTable : public testing::TestWithParam<FormatErrorCase> {};

// A refusal must carry kErrNotExpressible and exactly the expected message.
TEST_P(FormatErrorTable, RefusesTextThatWouldReadBackDifferently) {
  FakeScriptResolver resolver = Scripts();
  auto got = Format(GetParam().steps, resolver);
  // On unexpected success, the text produced is printed.
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_TRUE(got.error().Is(kErrNotExpressible));
  EXPECT_EQ(got.error().message(), GetParam().message);
}

// Shared ending of every message about a badly formed name.
const std::string kNameRule = "must be one word of letters, digits and '_' that is not a keyword";

// Names checked: result, argument, loop item and inline language. A closing-brace line is refused
// even with trailing blanks or a tab, and also as a final line with no newline. UTF-8 is checked
// in values, operands and inline bodies, including truncated multibyte sequences.
INSTANTIATE_TEST_SUITE_P(
    Formatter, FormatErrorTable,
    testing::Values(
        FormatErrorCase{"ResultNameWithBlank", {Script("s1", 1, {}, "a b")},
                        "cannot write step \"s1\" as pipeline text: result name \"a b\" " + kNameRule},
        FormatErrorCase{"EmptyArgumentName", {Script("s1", 1, {Arg("", "v")})},
                        "cannot write step \"s1\" as pipeline text: argument name \"\" " + kNameRule},
        FormatErrorCase{"ArgumentNameThatInjectsArguments", {Script("s1", 1, {Arg("a=\"1\" b", "v")})},
                        "cannot write step \"s1\" as pipeline text: argument name \"a=\\\"1\\\" b\" " + kNameRule},
        FormatErrorCase{"KeywordItemName", {Foreach("s1", "in", "x", "", {})},
                        "cannot write step \"s1\" as pipeline text: loop item name \"in\" " + kNameRule},
        FormatErrorCase{"LanguageThatWouldReadAsArgument", {Inline("s1", "sh x=\"1\"", "echo\n")},
                        "cannot write step \"s1\" as pipeline text: inline language \"sh x=\\\"1\\\"\" " + kNameRule},
        FormatErrorCase{"UnknownOperator", {If("s1", Cond("AND", {Clause("a", "=~", "b")}), {})},
                        "cannot write step \"s1\" as pipeline text: unknown condition operator \"=~\""},
        FormatErrorCase{"InlineBodyWithClosingBraceLine", {Inline("s1", "sh", "if x; then {\n}  \t\nfi")},
                        "cannot write step \"s1\" as pipeline text: inline script has a line holding only \"}\", "
                        "which would end the block early"},
        FormatErrorCase{"InlineBodyEndingInClosingBrace", {Inline("s1", "sh", "a\n}")},
                        "cannot write step \"s1\" as pipeline text: inline script has a line holding only \"}\", "
                        "which would end the block early"},
        FormatErrorCase{"InvalidUTF8Value", {Script("s1", 1, {Arg("a", "\xff")})},
                        "cannot write step \"s1\" as pipeline text: argument value is not valid UTF-8"},
        FormatErrorCase{"InvalidUTF8Operand", {Repeat("s1", "\xc3", {})},
                        "cannot write step \"s1\" as pipeline text: loop count is not valid UTF-8"},
        FormatErrorCase{"InvalidUTF8InlineScript", {Inline("s1", "sh", "echo \xe4\xb8\n")},
                        "cannot write step \"s1\" as pipeline text: inline script is not valid UTF-8"}),
    [](const auto& tc) { return tc.param.name; });

// Wraps a single break in `depth` repeat blocks, so depth 0 yields only the break and depth d
// yields d levels of blocks.
Steps NestedLoops(int depth) {
  Steps steps{Bare("leaf", "break")};
  for (int i = 0; i < depth; ++i) steps = Steps{Repeat("r" + std::to_string(i), "1", std::move(steps))};
  return steps;
}

TEST(Formatter, NestingBeyondTheParserLimitIsAnError) {
  FakeScriptResolver resolver;
  // Exactly at the limit, Format still succeeds. The break is indented by four spaces per level, 4
  // * kMaxBlockDepth in all.
  auto at_limit = Format(NestedLoops(kMaxBlockDepth), resolver);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message();
  EXPECT_NE(at_limit->find(std::string(4 * kMaxBlockDepth, ' ') + "break\n"), std::string::npos);

  // One level past the limit fails, and the message names the whole step list rather than one
  // step.
  auto too_deep = Format(NestedLoops(kMaxBlockDepth + 1), resolver);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(),
            "cannot write steps as pipeline text: blocks nested more than 100 levels deep");
}

// Found by fuzzing: an inline step without a language but with arguments was
// written "inline a=...", and the reader took the argument name for the language.
TEST(Formatter, InlineWithoutLanguageButWithArgumentsNamesTheShell) {
  // A language word is inserted only when arguments follow. The second step, with just a result
  // name, writes "inline -> r" without one.
  FakeScriptResolver resolver;
  auto got = Format({Inline("a", "", "x\n", {Arg("a", "1")}), Inline("b", "", "y\n", {}, "r")}, resolver);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "inline shell a=\"1\" {\nx\n}\ninline -> r {\ny\n}\n");
}

// The then-branch is resolved before the else-branch, and the missing id 9 is still asked once.
// The inline step is not looked up at all.
TEST(Formatter, AsksResolverOncePerScriptStepInTextOrder) {
  FakeScriptResolver resolver = Scripts();
  ASSERT_TRUE(Format({If("a", Cond("AND", {Clause("x", "==", "y")}), {Script("b", 2)}, {Script("c", 9)}),
                      Inline("d", "sh", "x\n"), Script("e", 1)},
                     resolver));
  EXPECT_EQ(resolver.lookups, (std::vector<int64_t>{2, 9, 1}));
}

}  // namespace
}  // namespace qel::taskmanager::pipeline
