/*
 * Round-trips Base64 over every length remainder and checks that bad input is reported by the
 * offset of its first illegal byte.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

namespace qel::utils {
namespace {

TEST(Base64, RoundTripsEveryLengthRemainder) {
  // Lengths zero to six cover remainders 0, 1 and 2 twice, so both padded forms occur; the last
  // input holds a zero and a high byte.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto enc = Base64Encode(s);
    auto dec = Base64Decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
}

TEST(Base64, ReportsTheFirstIllegalByte) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Zm9v!mFy", "illegal base64 data at input byte 4"},
      {"Zm8", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm8=x", "illegal base64 data at input byte 4"},
      {"Zm==", ""},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text);
    // An empty want marks text that must decode.
    if (*c.want == '\0') {
      EXPECT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace qel::utils
