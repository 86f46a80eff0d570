/*
 * Tests the UTF-8 helpers that measure an unfinished character at the end of a string, cut to a
 * byte limit, and replace invalid bytes.
 */
#include "utils/utf8.h"

#include <gtest/gtest.h>

namespace qel::utils {
namespace {

TEST(Utf8, IncompleteTailOfEveryLength) {
  const std::string zhong = "\xe4\xb8\xad";    // 3 bytes
  const std::string smile = "\xf0\x9f\x98\x80";  // 4 bytes
  EXPECT_EQ(IncompleteTailLength("abc"), 0u);
  EXPECT_EQ(IncompleteTailLength(zhong), 0u);
  EXPECT_EQ(IncompleteTailLength("a" + zhong.substr(0, 1)), 1u);
  EXPECT_EQ(IncompleteTailLength("a" + zhong.substr(0, 2)), 2u);
  EXPECT_EQ(IncompleteTailLength(smile.substr(0, 3)), 3u);
  EXPECT_EQ(IncompleteTailLength(smile), 0u);
}

TEST(Utf8, CutNeverSplitsACharacter) {
  std::string s = "ab\xe4\xb8\xad";
  // s is 5 bytes, and a limit of 4 falls inside the 3-byte character starting at byte 2, so the
  // cut backs off to 2 bytes.
  EXPECT_EQ(CutAtCharBoundary(s, 4), "ab");
  EXPECT_EQ(CutAtCharBoundary(s, 5), s);
  EXPECT_EQ(ToValidUTF8("a\xc3("), "a\xEF\xBF\xBD(");
}

}  // namespace
}  // namespace qel::utils
