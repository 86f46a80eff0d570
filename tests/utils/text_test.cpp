#include "utils/text.h"

#include <gtest/gtest.h>

namespace qel::utils {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u3000名字\u00a0", "名字"},          // ideographic space and NBSP from spreadsheets
      {"\u2003x\u205f", "x"},
      {"\xff x \xff", "\xff x \xff"},        // invalid UTF-8 is content, never trimmed
      {"x\xe3\x80", "x\xe3\x80"},            // a cut character at the end stays
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TrimASCIISpace, OnlyASCIIBlanks) {
  EXPECT_EQ(TrimASCIISpace(" \t1.2.3\r\n"), "1.2.3");
  EXPECT_EQ(TrimASCIISpace("\u3000x\u3000"), "\u3000x\u3000");
  EXPECT_EQ(TrimASCIISpace("   "), "");
}

}  // namespace
}  // namespace qel::utils
