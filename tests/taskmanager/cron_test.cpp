#include "taskmanager/cron.h"

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scoped_time_zone.h"
#include "utils/timefmt.h"

namespace qel::taskmanager {
namespace {

using std::chrono::minutes;
using testing::Local;
using testing::ScopedTimeZone;
using utils::SystemTime;

std::string Show(const std::optional<SystemTime>& t) {
  return t ? utils::FormatRFC3339(*t) : std::string("zero");
}

TEST(ParseCron, RejectsBadExpressionsWithFieldAndCause) {
  struct Case {
    const char* expr;
    const char* want;
  };
  const Case cases[] = {
      {"* * * *", "cron expression must have 5 fields, got 4"},
      {"* * * * * *", "cron expression must have 5 fields, got 6"},
      {"@daily", "cron expression must have 5 fields, got 1"},
      {"   ", "cron expression must have 5 fields, got 0"},
      {"60 * * * *", "minute field: value 60 out of bounds [0,59]"},
      {"* 24 * * *", "hour field: value 24 out of bounds [0,23]"},
      {"* * 0 * *", "day-of-month field: value 0 out of bounds [1,31]"},
      {"* * * 13 *", "month field: value 13 out of bounds [1,12]"},
      {"* * * * 7", "day-of-week field: value 7 out of bounds [0,6]"},
      {"* * * JAN *", "month field: invalid value \"JAN\""},
      {"*/0 * * * *", "minute field: invalid step in \"*/0\""},
      {"*/x * * * *", "minute field: invalid step in \"*/x\""},
      {"30-10 * * * *", "minute field: range \"30-10\" out of bounds [0,59]"},
      {"5-70 * * * *", "minute field: range \"5-70\" out of bounds [0,59]"},
      {"a-5 * * * *", "minute field: invalid range \"a-5\""},
      {"1,,2 * * * *", "minute field: empty part"},
      {"1, * * * *", "minute field: empty part"},
      {"-1 * * * *", "minute field: invalid range \"-1\""},
      {"? * * * *", "minute field: invalid value \"?\""},
      {"* * L * *", "day-of-month field: invalid value \"L\""},
  };
  for (const auto& c : cases) {
    auto r = ParseCron(c.expr);
    ASSERT_FALSE(r) << c.expr;
    EXPECT_EQ(r.error().message(), c.want) << c.expr;
  }
}

TEST(ParseCron, AcceptsNumbersRangesListsStepsAndAnyWhiteSpace) {
  for (const char* expr : {"0 9 * * 1-5", "*/15 * * * *", "10-30/10 0,12 1 */2 *", "5/15 * * * *",
                           " \t0  0 1 * 1\n", "+5 * * * *", "0\u00a00 * * *"}) {
    EXPECT_TRUE(ParseCron(expr)) << expr;
  }
  EXPECT_EQ(ParseCron(" 0 9 * * * ")->expr(), " 0 9 * * * ");
}

struct NextCase {
  const char* expr;
  SystemTime from;
  std::optional<SystemTime> want;
};

void ExpectNext(const std::vector<NextCase>& cases) {
  for (const auto& c : cases) {
    auto schedule = ParseCron(c.expr);
    ASSERT_TRUE(schedule) << c.expr;
    EXPECT_EQ(Show(schedule->Next(c.from)), Show(c.want)) << c.expr << " from " << Show(c.from);
  }
}

// Shanghai has no clock changes but a non-UTC offset; Kolkata's offset is not a
// whole hour, so local hours do not line up with UTC hours.
class CronNextInZone : public ::testing::TestWithParam<const char*> {};

TEST_P(CronNextInZone, FollowsTheDocumentedRules) {
  ScopedTimeZone tz(GetParam());
  ExpectNext({
      {"*/15 * * * *", Local(2026, 12, 14, 10, 7, 30), Local(2026, 12, 14, 10, 15)},
      {"*/15 * * * *", Local(2026, 12, 14, 10, 15), Local(2026, 12, 14, 10, 30)},  // never the same minute
      {"*/15 * * * *", Local(2026, 12, 14, 23, 59, 59), Local(2026, 12, 15, 0, 0)},
      {"5/15 * * * *", Local(2026, 12, 14, 10, 7), Local(2026, 12, 14, 11, 5)},
      // Weekdays only: Friday 2026-12-18 after 9:00 goes to Monday the 21st.
      {"0 9 * * 1-5", Local(2026, 12, 18, 9, 0), Local(2026, 12, 21, 9, 0)},
      {"0 9 * * 1-5", Local(2026, 12, 19, 8, 0), Local(2026, 12, 21, 9, 0)},
      // Day of month and day of week both restricted: either one passes.
      // 2026-12-14 is a Monday; the next match after it is the 21st (Monday)...
      {"0 0 1 * 1", Local(2026, 12, 14, 0, 0), Local(2026, 12, 21, 0, 0)},
      // ...and after the 28th (Monday) comes the 1st of January.
      {"0 0 1 * 1", Local(2026, 12, 28, 0, 0), Local(2027, 1, 1, 0, 0)},
      // A stepped star other than */1 is no wildcard: odd days or Mondays.
      {"0 0 */2 * 1", Local(2026, 12, 14, 0, 0), Local(2026, 12, 15, 0, 0)},
      {"0 0 */2 * 1", Local(2026, 12, 27, 0, 0), Local(2026, 12, 28, 0, 0)},
      // */1 is a wildcard: every day.
      {"0 0 * * */1", Local(2026, 12, 14, 0, 0), Local(2026, 12, 15, 0, 0)},
      {"0 0 29 2 *", Local(2025, 3, 1, 0, 0), std::nullopt},  // next 29 Feb is > 732 days away
      {"0 0 29 2 *", Local(2026, 3, 1, 0, 0), Local(2028, 2, 29, 0, 0)},
      {"0 0 31 2 *", Local(2026, 12, 14, 0, 0), std::nullopt},  // never
      {"59 23 31 12 *", Local(2026, 12, 31, 23, 59), Local(2027, 12, 31, 23, 59)},
  });
}

INSTANTIATE_TEST_SUITE_P(Zones, CronNextInZone,
                         ::testing::Values("Asia/Shanghai", "Asia/Kolkata", "America/New_York"));

TEST(CronNext, ClockChangesShowThrough) {
  ScopedTimeZone tz("America/New_York");
  // 2026-03-08: 02:00 EST jumps to 03:00 EDT, so 02:30 does not exist that day.
  auto at_230 = ParseCron("30 2 * * *");
  ASSERT_TRUE(at_230);
  EXPECT_EQ(Show(at_230->Next(Local(2026, 3, 8, 0, 0))), Show(Local(2026, 3, 9, 2, 30)));
  // 2026-11-01: 02:00 EDT goes back to 01:00 EST, so 01:30 happens twice.
  auto at_130 = ParseCron("30 1 * * *");
  ASSERT_TRUE(at_130);
  auto first = at_130->Next(Local(2026, 11, 1, 0, 0));
  ASSERT_TRUE(first);
  EXPECT_EQ(utils::FormatRFC3339(*first), "2026-11-01T01:30:00-04:00");
  auto second = at_130->Next(*first);
  ASSERT_TRUE(second);
  EXPECT_EQ(utils::FormatRFC3339(*second), "2026-11-01T01:30:00-05:00");
  EXPECT_EQ(Show(at_130->Next(*second)), Show(Local(2026, 11, 2, 1, 30)));
}

// The reference: test every candidate minute in turn, exactly as documented.
std::optional<SystemTime> BruteForceNext(const CronSchedule& s, SystemTime t) {
  SystemTime first = std::chrono::floor<minutes>(t) + minutes(1);
  for (int64_t k = 0; k < CronSchedule::kHorizonMinutes; ++k) {
    SystemTime c = first + minutes(k);
    std::time_t secs = std::chrono::system_clock::to_time_t(c);
    std::tm tm{};
    localtime_r(&secs, &tm);
    if (s.Matches(tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_wday)) return c;
  }
  return std::nullopt;
}

std::string RandomField(std::mt19937& rng, int lo, int hi, int wildcard_percent) {
  std::uniform_int_distribution<int> pct(0, 99), value(lo, hi), step(1, 20);
  if (pct(rng) < wildcard_percent) return pct(rng) < 80 ? "*" : fmt::format("*/{}", step(rng));
  std::string field;
  int parts = 1 + pct(rng) % 3;
  for (int i = 0; i < parts; ++i) {
    if (i) field += ',';
    int a = value(rng), b = value(rng);
    if (pct(rng) < 40) field += fmt::format("{}-{}", std::min(a, b), std::max(a, b));
    else field += std::to_string(a);
    if (pct(rng) < 20) field += fmt::format("/{}", step(rng));
  }
  return field;
}

// Asks from points 97 minutes apart over the 30 hours after `from`.
void ExpectAgreesAround(const CronSchedule& s, SystemTime from, const char* zone, const char* expr) {
  for (SystemTime t = from; t < from + std::chrono::hours(30); t += minutes(97)) {
    EXPECT_EQ(Show(s.Next(t)), Show(BruteForceNext(s, t))) << zone << ": " << expr << " from " << Show(t);
  }
}

// Next skips whole days, hours and runs of minutes; it must still never skip a
// matching minute, also across clock changes (New York: 1 h, Lord Howe: 30 min).
TEST(CronNext, NeverSkipsAMatchingMinute) {
  for (const char* zone : {"America/New_York", "Australia/Lord_Howe"}) {
    ScopedTimeZone tz(zone);
    std::mt19937 rng(20261214);
    // Starts around the clock changes of 2026 and at arbitrary points.
    const SystemTime starts[] = {Local(2026, 3, 7, 22, 13), Local(2026, 10, 31, 23, 59, 30),
                                 Local(2026, 4, 4, 23, 0), Local(2026, 10, 3, 23, 31),
                                 Local(2026, 6, 15, 12, 0)};
    for (int i = 0; i < 60; ++i) {
      std::string expr = fmt::format("{} {} {} {} {}", RandomField(rng, 0, 59, 20), RandomField(rng, 0, 23, 40),
                                     RandomField(rng, 1, 31, 70), RandomField(rng, 1, 12, 90),
                                     RandomField(rng, 0, 6, 60));
      auto schedule = ParseCron(expr);
      ASSERT_TRUE(schedule) << expr;
      SystemTime from = starts[i % std::size(starts)] + minutes(i * 37);
      EXPECT_EQ(Show(schedule->Next(from)), Show(BruteForceNext(*schedule, from))) << zone << ": " << expr;
    }
    // Schedules dense enough to hit the skipped and repeated local times, each
    // asked from many points around every clock change.
    for (const char* expr : {"* * * * *", "*/7 1-3 * * *", "30 2 * * *", "0,30,45 0-2 * * 0", "0 0 * * 1",
                             "45 0 * * 1"}) {
      auto schedule = ParseCron(expr);
      for (const SystemTime& from : starts) ExpectAgreesAround(*schedule, from, zone, expr);
    }
    // Dates right after a clock change, asked from just before it.
    const std::pair<const char*, SystemTime> dated[] = {{"10 0 9 3 *", starts[0]}, {"5 0 2 11 *", starts[1]},
                                                        {"0,20 0 5,6 4 *", starts[2]}, {"0,20 0 4,5 10 *", starts[3]}};
    for (const auto& [expr, from] : dated) ExpectAgreesAround(*ParseCron(expr), from, zone, expr);
  }
}

}  // namespace
}  // namespace qel::taskmanager
