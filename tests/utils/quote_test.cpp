/*
 * Checks GoQuote against strconv.Quote's escapes and ShellQuote's single-quote wrapping.
 */
#include "utils/quote.h"

#include <gtest/gtest.h>

namespace qel::utils {
namespace {

TEST(GoQuote, EscapesLikeStrconvQuote) {
  struct Case {
    std::string in, want;
  };
  // Invalid UTF-8 and the zero-width space are escaped, while printable Chinese text passes
  // unchanged.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"中文", "\"中文\""},
      {"\xff", R"("\xff")"},
      {"\u200b", R"("\u200b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

TEST(ShellQuote, SingleQuotesWithEscapedQuotes) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  // Each embedded quote closes the quoting, adds an escaped quote and reopens it.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote("$(rm -rf /);`x`"), "'$(rm -rf /);`x`'");
}

}  // namespace
}  // namespace qel::utils
