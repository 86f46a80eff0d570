/*
 * Checks the local-time and RFC 3339 formatting and parsing helpers against one fixed instant. A
 * scoped guard sets the process time zone through the TZ environment variable, so each block sees
 * a known offset.
 */
#include "utils/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qel::utils {
namespace {

class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    // An empty saved_ means TZ was unset before, so it is removed rather than set to an empty
    // string; tzset then makes the C library reread it.
    if (saved_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", saved_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

TEST(TimeFormat, LocalAndRFC3339InTwoZones) {
  auto t = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
  {
    TimeZone tz("Asia/Shanghai");
    EXPECT_EQ(FormatLocalTime(t), "2023-11-15 06:13:20");
    EXPECT_EQ(FormatRFC3339(t), "2023-11-15T06:13:20+08:00");
    // The round trip only holds while the same zone is still set.
    EXPECT_EQ(*ParseLocalTime("2023-11-15 06:13:20"), t);
  }
  {
    TimeZone tz("America/New_York");
    EXPECT_EQ(FormatRFC3339(t), "2023-11-14T17:13:20-05:00");
  }
  {
    TimeZone tz("UTC");
    EXPECT_EQ(FormatRFC3339(t), "2023-11-14T22:13:20Z");
    // 120 ms prints as .12, with the fraction's trailing zero dropped.
    EXPECT_EQ(FormatRFC3339Nano(t + std::chrono::milliseconds(120)), "2023-11-14T22:13:20.12Z");
  }
}

TEST(TimeFormat, ParseRFC3339RoundTripsAndRejectsJunk) {
  auto t = std::chrono::system_clock::from_time_t(1700000000);
  EXPECT_EQ(*ParseRFC3339("2023-11-15T06:13:20+08:00"), t);
  EXPECT_EQ(*ParseRFC3339("2023-11-14T22:13:20Z"), t);
  EXPECT_EQ(*ParseRFC3339("2023-11-14T22:13:20.5Z"), t + std::chrono::milliseconds(500));
  // The rejected inputs are, in order: empty, date only, no offset, month 13, offset without a
  // colon, and trailing text.
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-14T22:13:20Z",
                          "2023-11-14T22:13:20+0800", "2023-11-14T22:13:20Zjunk"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace qel::utils
