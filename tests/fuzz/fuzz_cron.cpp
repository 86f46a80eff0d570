// Cron expressions on arbitrary bytes: parsing never crashes, and every time
// Next returns is a whole minute after the asked time that the schedule matches.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "taskmanager/cron.h"

namespace {

bool MatchesLocally(const qel::taskmanager::CronSchedule& s, qel::utils::SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return s.Matches(tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_wday);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with clock changes, so jumps across them are exercised too.
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = qel::taskmanager::ParseCron(text);
  if (!schedule) return 0;
  // 2026-03-07 23:17:42 UTC, just before a clock change in New York.
  const auto from = std::chrono::system_clock::from_time_t(1772925462);
  auto next = schedule->Next(from);
  if (!next) return 0;
  if (*next <= from || *next - from > std::chrono::hours(24 * 733)) std::abort();
  if (std::chrono::floor<std::chrono::minutes>(*next) != *next) std::abort();
  if (!MatchesLocally(*schedule, *next)) std::abort();
  return 0;
}
