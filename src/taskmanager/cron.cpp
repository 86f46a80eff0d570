/*
 * Parses five-field cron expressions and finds the next local time they match. ParseCron splits
 * the text on Unicode spaces, and ParseField and ParsePart fill one bitset per field from comma
 * lists, ranges and steps. The parser also records whether the day-of-month and day-of-week fields
 * are unrestricted, because DayMatches uses those flags to decide whether the two day fields are
 * combined with OR. Next converts candidate minutes to local time with ToLocal and tests them with
 * DayMatches and the hour and minute sets, skipping ahead while watching for UTC offset changes.
 */
#include "taskmanager/cron.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "utils/text.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace qel::taskmanager {
namespace {

using std::chrono::minutes;
using utils::GoQuote;
using utils::SystemTime;

// Any run of Unicode whitespace separates fields, and no empty fields are produced. A malformed
// byte decodes as a one-byte rune error and counts as part of a field, not as a separator.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    auto [code, len] = utils::DecodeRune(text.substr(i));
    bool space = utils::IsUnicodeSpace(code) && !(code == utils::kRuneError && len == 1);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

// A decimal integer with an optional sign, the whole text and nothing else.
std::optional<int64_t> ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

template <size_t N>
Result<void> ParsePart(std::string_view part, int lo, int hi, std::bitset<N>& set) {
  if (part.empty()) return Fail("empty part");
  std::string_view base = part;
  int64_t step = 1;
  if (auto slash = part.find('/'); slash != std::string_view::npos) {
    auto parsed = ParseInt(part.substr(slash + 1));
    if (!parsed || *parsed <= 0) return Fail(fmt::format("invalid step in {}", GoQuote(part)));
    step = *parsed;
    base = part.substr(0, slash);
  }
  if (base == "*") {
    for (int64_t v = lo; v <= hi; v += step) set.set(static_cast<size_t>(v));
    return {};
  }
  if (auto dash = base.find('-'); dash != std::string_view::npos) {
    auto start = ParseInt(base.substr(0, dash));
    auto end = ParseInt(base.substr(dash + 1));
    if (!start || !end) return Fail(fmt::format("invalid range {}", GoQuote(base)));
    // The whole range must lie within [lo,hi] and must not run backwards, so "5-3" and "50-70" on
    // minutes fail.
    if (*start < lo || *end > hi || *end < *start) {
      return Fail(fmt::format("range {} out of bounds [{},{}]", GoQuote(base), lo, hi));
    }
    for (int64_t v = *start; v <= *end; v += step) set.set(static_cast<size_t>(v));
    return {};
  }
  auto value = ParseInt(base);
  if (!value) return Fail(fmt::format("invalid value {}", GoQuote(base)));
  if (*value < lo || *value > hi) {
    return Fail(fmt::format("value {} out of bounds [{},{}]", *value, lo, hi));
  }
  set.set(static_cast<size_t>(*value));
  return {};
}

template <size_t N>
Result<void> ParseField(std::string_view field, int lo, int hi, std::bitset<N>& set) {
  size_t start = 0;
  while (true) {
    size_t comma = field.find(',', start);
    // On the last part, comma is npos, so substr takes the rest of the field; an empty part, as in
    // ",5" or "5,", fails with "empty part".
    QEL_TRY(ParsePart(field.substr(start, comma - start), lo, hi, set));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

bool IsWildcard(std::string_view field) { return field == "*" || field == "*/1"; }

struct Local {
  std::tm tm{};
  // Seconds east of UTC at that instant, taken from tm_gmtoff. Next compares this value to detect
  // a clock change inside a jump.
  long offset = 0;
};

Local ToLocal(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  Local l;
  localtime_r(&secs, &l.tm);
  l.offset = l.tm.tm_gmtoff;
  return l;
}

}  // namespace

Result<CronSchedule> ParseCron(std::string_view expr) {
  auto fields = SplitFields(expr);
  if (fields.size() != 5) {
    return Fail(fmt::format("cron expression must have 5 fields, got {}", fields.size()));
  }
  CronSchedule s;
  s.expr_ = std::string(expr);
  QEL_TRY_WRAP(ParseField(fields[0], 0, 59, s.minutes_), "minute field");
  QEL_TRY_WRAP(ParseField(fields[1], 0, 23, s.hours_), "hour field");
  QEL_TRY_WRAP(ParseField(fields[2], 1, 31, s.days_), "day-of-month field");
  QEL_TRY_WRAP(ParseField(fields[3], 1, 12, s.months_), "month field");
  QEL_TRY_WRAP(ParseField(fields[4], 0, 6, s.weekdays_), "day-of-week field");
  s.days_wildcard_ = IsWildcard(fields[2]);
  s.weekdays_wildcard_ = IsWildcard(fields[4]);
  return s;
}

// The month must match. When both day fields are restricted, either one is enough, so "0 0 1 * 1"
// fires on the 1st of each month and also on every Monday.
bool CronSchedule::DayMatches(int day_of_month, int month, int weekday) const {
  if (!months_.test(static_cast<size_t>(month))) return false;
  bool day = days_.test(static_cast<size_t>(day_of_month));
  bool wday = weekdays_.test(static_cast<size_t>(weekday));
  if (days_wildcard_ && weekdays_wildcard_) return true;
  if (days_wildcard_) return wday;
  if (weekdays_wildcard_) return day;
  return day || wday;
}

bool CronSchedule::Matches(int minute, int hour, int day_of_month, int month, int weekday) const {
  return minutes_.test(static_cast<size_t>(minute)) && hours_.test(static_cast<size_t>(hour)) &&
         DayMatches(day_of_month, month, weekday);
}

// The result is that of testing every candidate minute in turn, but whole days,
// hours and runs of minutes that cannot match are skipped with one jump each. A
// jump assumes the UTC offset stays the same; when the offset at the landing
// point differs, a clock change lies inside the jump and that stretch is walked
// minute by minute instead. Jumps are never longer than a day, and no time zone
// changes its offset twice within one day.
std::optional<SystemTime> CronSchedule::Next(SystemTime t) const {
  // The first candidate is the next whole minute strictly after t, so 10:05:30 and 10:05:00 both
  // start at 10:06.
  const SystemTime first = std::chrono::floor<minutes>(t) + minutes(1);
  int64_t k = 0;  // candidate index: first + k minutes
  Local here = ToLocal(first);
  while (k < kHorizonMinutes) {
    const std::tm& tm = here.tm;
    int64_t skip = 0;
    if (!DayMatches(tm.tm_mday, tm.tm_mon + 1, tm.tm_wday)) {
      // This skips to the next local midnight; at 22:30 the jump is 1440 − 1350 = 90 minutes.
      skip = 1440 - (tm.tm_hour * 60 + tm.tm_min);
    } else if (!hours_.test(static_cast<size_t>(tm.tm_hour))) {
      skip = 60 - tm.tm_min;
    } else if (!minutes_.test(static_cast<size_t>(tm.tm_min))) {
      // This scans to the next allowed minute in the hour; with minutes {0,30} at :07 the jump is
      // 23. When none is left, m reaches 60 and the jump ends at the next hour.
      int m = tm.tm_min + 1;
      while (m < 60 && !minutes_.test(static_cast<size_t>(m))) ++m;
      skip = m - tm.tm_min;
    } else {
      return first + minutes(k);
    }
    Local there = ToLocal(first + minutes(k + skip));
    // A one-minute jump has no interior minute a clock change could hide, so only longer jumps are
    // walked.
    if (there.offset != here.offset && skip > 1) {
      // A clock change lies inside the jump: walk it.
      for (int64_t i = 1; i <= skip && k + i < kHorizonMinutes; ++i) {
        Local step = ToLocal(first + minutes(k + i));
        if (Matches(step.tm.tm_min, step.tm.tm_hour, step.tm.tm_mday, step.tm.tm_mon + 1,
                    step.tm.tm_wday)) {
          return first + minutes(k + i);
        }
      }
    }
    // When the walk finds no match, the jump is still taken, from the landing point's offset.
    k += skip;
    here = there;
  }
  // Returned when nothing matches within kHorizonMinutes of the first candidate, as with "0 0 31 2
  // *", which asks for 31 February.
  return std::nullopt;
}

}  // namespace qel::taskmanager
