/*
 * Checks Tokenize against exact expectations. Table cases compare whole token lists, including
 * kind, text, line and column. A keyword test compares kinds only. An error table compares both
 * the ParseError value and the string its Error() renders. Lex and Kinds wrap Tokenize for the
 * success cases, while the error tests call Tokenize directly so an unexpected success shows up as
 * a failed assertion. The last test checks that a ParseError converts to a qel::Error tagged as a
 * pipeline syntax error.
 */
#include "taskmanager/pipeline/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taskmanager/pipeline/test_printers.h"

namespace qel::taskmanager::pipeline {
namespace {

using Toks = std::vector<Token>;

// Records a failure when Tokenize returns an error and then returns an empty list, so the caller's
// comparison still runs and prints a diff instead of dereferencing an empty result. The streamed
// r.error() text is evaluated only when the expectation fails, so it is never read from a
// successful result.
Toks Lex(std::string_view text) {
  auto r = Tokenize(text);
  EXPECT_TRUE(r.has_value()) << "unexpected error: " << r.error().Error();
  return r ? *r : Toks{};
}

// Kinds only, for cases where positions are not the point.
std::vector<TokKind> Kinds(std::string_view text) {
  std::vector<TokKind> out;
  // Drops text, line and column and keeps one kind per token, including the trailing Newline and
  // EOF.
  for (const Token& t : Lex(text)) out.push_back(t.Kind);
  return out;
}

// One row of the success table. name becomes the generated test name through the lambda at the end
// of the instantiation. want must list every token, including the final Newline and EOF.
struct TokenCase {
  std::string name;
  std::string text;
  Toks want;
};

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, ProducesExactTokens) { EXPECT_EQ(Lex(GetParam().text), GetParam().want); }

// The rows pin down position rules. EOF sits just past the last character consumed: "break" ends
// at 1:6, and a trailing line feed moves EOF to the next line, so "break\n\n\ncontinue\n" ends at
// 5:1. A Newline is added after the last statement even without a final line feed, a run of line
// ends gives one Newline, and none comes before the first token. Columns count characters, so in
// "中文 a" the a is at column 4. An inline body token takes the position of its opening brace.
INSTANTIATE_TEST_SUITE_P(
    Lexer, TokenTable,
    testing::Values(
        TokenCase{"Empty", "", {{TokEOF, "", 1, 1}}},
        TokenCase{"BlanksOnly", "  \t ", {{TokEOF, "", 1, 5}}},
        TokenCase{"CommentsAndBlankLines", "# one\n\n  # two\n", {{TokEOF, "", 4, 1}}},
        TokenCase{"BreakWithoutFinalNewline",
                  "break",
                  {{TokBreak, "break", 1, 1}, {TokNewline, "\n", 1, 6}, {TokEOF, "", 1, 6}}},
        TokenCase{"RunsOfLineEndsGiveOneNewline",
                  "break\n\n\ncontinue\n",
                  {{TokBreak, "break", 1, 1},
                   {TokNewline, "\n", 1, 6},
                   {TokContinue, "continue", 4, 1},
                   {TokNewline, "\n", 4, 9},
                   {TokEOF, "", 5, 1}}},
        TokenCase{"NoNewlineBeforeFirstToken", "\n\n  try", {{TokTry, "try", 3, 3}, {TokNewline, "\n", 3, 6}, {TokEOF, "", 3, 6}}},
        TokenCase{"ScriptRefAtHash", " #12", {{TokScriptRef, "12", 1, 2}, {TokNewline, "\n", 1, 5}, {TokEOF, "", 1, 5}}},
        TokenCase{"MissingPlaceholderIsComment", "run #<missing-7> a=\"b\"", {{TokRun, "run", 1, 1}, {TokNewline, "\n", 1, 23}, {TokEOF, "", 1, 23}}},
        TokenCase{"ValueAfterAssignIsBareword",
                  "mode=run",
                  {{TokIdent, "mode", 1, 1}, {TokAssign, "=", 1, 5}, {TokBareword, "run", 1, 6}, {TokNewline, "\n", 1, 9}, {TokEOF, "", 1, 9}}},
        TokenCase{"NumberAfterSpacedAssign",
                  "n = 5",
                  {{TokIdent, "n", 1, 1}, {TokAssign, "=", 1, 3}, {TokNumber, "5", 1, 5}, {TokNewline, "\n", 1, 6}, {TokEOF, "", 1, 6}}},
        TokenCase{"CompareOperators",
                  "== != < <= > >=",
                  {{TokCompare, "==", 1, 1}, {TokCompare, "!=", 1, 4}, {TokCompare, "<", 1, 7}, {TokCompare, "<=", 1, 9},
                   {TokCompare, ">", 1, 12}, {TokCompare, ">=", 1, 14}, {TokNewline, "\n", 1, 16}, {TokEOF, "", 1, 16}}},
        TokenCase{"ConnectivesArrowAndBraces",
                  "&& || -> { }",
                  {{TokAnd, "&&", 1, 1}, {TokOr, "||", 1, 4}, {TokArrow, "->", 1, 7}, {TokLBrace, "{", 1, 10},
                   {TokRBrace, "}", 1, 12}, {TokNewline, "\n", 1, 13}, {TokEOF, "", 1, 13}}},
        TokenCase{"StringEscapes",
                  R"("a\"b\\c\nd\te\qf\r")",
                  {{TokString, "a\"b\\c\nd\te\\qf\\r", 1, 1}, {TokNewline, "\n", 1, 21}, {TokEOF, "", 1, 21}}},
        TokenCase{"BackslashBeforeLineEndContinuesString",
                  "\"a\\\nb\"",
                  {{TokString, "a\\\nb", 1, 1}, {TokNewline, "\n", 2, 3}, {TokEOF, "", 2, 3}}},
        TokenCase{"InterpolationKeepsBracesBlanksAndSingleBrace",
                  "{{ a.b } c }}x",
                  {{TokInterp, "{{ a.b } c }}", 1, 1}, {TokIdent, "x", 1, 14}, {TokNewline, "\n", 1, 15}, {TokEOF, "", 1, 15}}},
        TokenCase{"ColumnsCountCharactersNotBytes",
                  "中文 a",
                  {{TokIdent, "中文", 1, 1}, {TokIdent, "a", 1, 4}, {TokNewline, "\n", 1, 5}, {TokEOF, "", 1, 5}}},
        TokenCase{"InvalidByteIsOneReplacementCharacter",
                  "\xff a",
                  {{TokBareword, "\xEF\xBF\xBD", 1, 1}, {TokIdent, "a", 1, 3}, {TokNewline, "\n", 1, 4}, {TokEOF, "", 1, 4}}},
        TokenCase{"IdentifierStopsAtDashAndDot",
                  "deploy-prod.sh",
                  {{TokIdent, "deploy", 1, 1}, {TokBareword, "-prod.sh", 1, 7}, {TokNewline, "\n", 1, 15}, {TokEOF, "", 1, 15}}},
        TokenCase{"BarewordHoldsPathAndOperators",
                  "/var/log/*.log -5 ./#b!&<> a#comment",
                  {{TokBareword, "/var/log/*.log", 1, 1}, {TokBareword, "-5", 1, 16}, {TokBareword, "./#b!&<>", 1, 19},
                   {TokIdent, "a", 1, 28}, {TokNewline, "\n", 1, 37}, {TokEOF, "", 1, 37}}},
        TokenCase{"BarewordStopsAtQuoteEqualsAndBraces",
                  "./x\"s\"./y=./z{./w}",
                  {{TokBareword, "./x", 1, 1}, {TokString, "s", 1, 4}, {TokBareword, "./y", 1, 7}, {TokAssign, "=", 1, 10},
                   {TokBareword, "./z", 1, 11}, {TokLBrace, "{", 1, 14}, {TokBareword, "./w", 1, 15}, {TokRBrace, "}", 1, 18},
                   {TokNewline, "\n", 1, 19}, {TokEOF, "", 1, 19}}},
        TokenCase{"UnicodeDigitsAndLetters",
                  "１２ 名前_1",
                  {{TokNumber, "１２", 1, 1}, {TokIdent, "名前_1", 1, 4}, {TokNewline, "\n", 1, 8}, {TokEOF, "", 1, 8}}},
        TokenCase{"CarriageReturnIsABareword",
                  "break\r\n",
                  {{TokBreak, "break", 1, 1}, {TokBareword, "\r", 1, 6}, {TokNewline, "\n", 1, 7}, {TokEOF, "", 2, 1}}},
        TokenCase{"InlineBodyIsRaw",
                  "inline bash {\n  if x { }\n}\nbreak",
                  {{TokInline, "inline", 1, 1}, {TokIdent, "bash", 1, 8}, {TokLBrace, "{", 1, 13},
                   {TokInlineBody, "  if x { }\n", 1, 13}, {TokRBrace, "}", 3, 1}, {TokNewline, "\n", 3, 2},
                   {TokBreak, "break", 4, 1}, {TokNewline, "\n", 4, 6}, {TokEOF, "", 4, 6}}},
        TokenCase{"InlineBodyRunsPastIndentedAndFollowedBraces",
                  "inline {  \n  }\n} x\n}\t \n",
                  {{TokInline, "inline", 1, 1}, {TokLBrace, "{", 1, 8}, {TokInlineBody, "  }\n} x\n", 1, 8},
                   {TokRBrace, "}", 4, 1}, {TokNewline, "\n", 4, 4}, {TokEOF, "", 5, 1}}},
        TokenCase{"InlineBodyClosedAtEndOfText",
                  "inline {\n}",
                  {{TokInline, "inline", 1, 1}, {TokLBrace, "{", 1, 8}, {TokInlineBody, "", 1, 8},
                   {TokRBrace, "}", 2, 1}, {TokNewline, "\n", 2, 2}, {TokEOF, "", 2, 2}}},
        TokenCase{"InterpolationDoesNotConsumePendingInline",
                  "inline a={{x}} {\nbody\n}\n",
                  {{TokInline, "inline", 1, 1}, {TokIdent, "a", 1, 8}, {TokAssign, "=", 1, 9}, {TokInterp, "{{x}}", 1, 10},
                   {TokLBrace, "{", 1, 16}, {TokInlineBody, "body\n", 1, 16}, {TokRBrace, "}", 3, 1},
                   {TokNewline, "\n", 3, 2}, {TokEOF, "", 4, 1}}}),
    [](const auto& tc) { return tc.param.name; });

TEST(Lexer, KeywordsAreCaseSensitive) {
  // Every keyword spelled exactly as listed lexes to its own kind.
  EXPECT_EQ(Kinds("run inline if else foreach in repeat break continue try contains matches isEmpty notEmpty"),
            (std::vector<TokKind>{TokRun, TokInline, TokIf, TokElse, TokForeach, TokIn, TokRepeat, TokBreak,
                                  TokContinue, TokTry, TokContains, TokMatches, TokIsEmpty, TokNotEmpty,
                                  TokNewline, TokEOF}));
  // Other capitalisations of keywords fall back to plain identifiers.
  EXPECT_EQ(Kinds("Run IF isempty"), (std::vector<TokKind>{TokIdent, TokIdent, TokIdent, TokNewline, TokEOF}));
}

// One row of the error table. want is compared field by field with the returned error, and a
// column of 0 marks errors that name only a line.
struct ErrorCase {
  std::string name;
  std::string text;
  ParseError want;
  std::string shown;  // ParseError::Error()
};

class LexErrorTable : public testing::TestWithParam<ErrorCase> {};

TEST_P(LexErrorTable, FailsWithExactError) {
  // Tokenize is called directly rather than through Lex, because Lex would itself report the error
  // as a failure.
  auto r = Tokenize(GetParam().text);
  // ASSERT ends the test on an unexpected success, before r.error() is read from a result that
  // holds tokens.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GetParam().want);
  // The rendered text is prefixed with the line and column; with column 0 only the line appears,
  // as the inline-body rows show.
  EXPECT_EQ(r.error().Error(), GetParam().shown);
}

// A lone '!', '&' or '|' is reported at its own column with a suggestion, counting characters, so
// in "中 |" the bar is at column 3. An unterminated string points at its opening quote, whether it
// is cut by a line end, the end of the text or a final backslash. Inline-block errors carry the
// line of the '{' and column 0. A body is closed only by a '}' in column 1 followed by nothing but
// blanks, so "  }" and "} x" in the last row do not close it.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexErrorTable,
    testing::Values(
        ErrorCase{"LoneBang", "a!b", {1, 2, "unexpected '!'; did you mean '!='?"},
                  "第 1 行 第 2 列: unexpected '!'; did you mean '!='?"},
        ErrorCase{"LoneAmpersand", "x\n  & y", {2, 3, "unexpected '&'; did you mean '&&'?"},
                  "第 2 行 第 3 列: unexpected '&'; did you mean '&&'?"},
        ErrorCase{"LoneBar", "中 |", {1, 3, "unexpected '|'; did you mean '||'?"},
                  "第 1 行 第 3 列: unexpected '|'; did you mean '||'?"},
        ErrorCase{"StringBrokenByLineEnd", "run \"ab\ncd\"", {1, 5, "unterminated string"},
                  "第 1 行 第 5 列: unterminated string"},
        ErrorCase{"StringAtEndOfText", "\"abc", {1, 1, "unterminated string"}, "第 1 行 第 1 列: unterminated string"},
        ErrorCase{"BackslashLastInText", "\"abc\\", {1, 1, "unterminated string"},
                  "第 1 行 第 1 列: unterminated string"},
        ErrorCase{"UnterminatedInterpolation", "x {{a}\n", {1, 3, "unterminated interpolation"},
                  "第 1 行 第 3 列: unterminated interpolation"},
        ErrorCase{"InlineBodyOnSameLine", "\ninline bash { echo }\n}\n",
                  {2, 0, "inline body must start on a new line after '{'"},
                  "第 2 行: inline body must start on a new line after '{'"},
        ErrorCase{"InlineBraceAtEndOfText", "inline {", {1, 0, "inline body must start on a new line after '{'"},
                  "第 1 行: inline body must start on a new line after '{'"},
        ErrorCase{"UnterminatedInlineBlock", "inline {\n  }\n} x\n", {1, 0, "unterminated inline block"},
                  "第 1 行: unterminated inline block"}),
    [](const auto& tc) { return tc.param.name; });

TEST(Lexer, ParseErrorConvertsToTaggedError) {
  // A ParseError with column 0 converts to an error carrying the kErrPipelineSyntax tag and a
  // message in the same line-only form that Error() renders.
  ParseError e{3, 0, "unterminated block"};
  qel::Error err = e.ToError();
  EXPECT_TRUE(err.Is(kErrPipelineSyntax));
  EXPECT_EQ(err.message(), "第 3 行: unterminated block");
}

}  // namespace
}  // namespace qel::taskmanager::pipeline
