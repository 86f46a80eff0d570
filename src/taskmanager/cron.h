// Classic five-field cron expressions: minute, hour, day of month, month, day of
// week (0 = Sunday). Only numbers, ranges ("1-5"), lists (",") and steps ("*/15",
// "10-30/10") are understood: no names, no macros, no seconds field.
//
// A CronSchedule never changes after parsing and may be shared between threads.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/timefmt.h"

namespace qel::taskmanager {

class CronSchedule {
 public:
  // How far ahead Next looks: 732 days of minutes. A schedule that never
  // matches (the 31st of February) costs this whole horizon.
  static constexpr int64_t kHorizonMinutes = 732 * 1440;

  const std::string& expr() const { return expr_; }

  // The first matching minute strictly after t's minute, with every field read in
  // the process's local time zone; nullopt when none lies within the horizon.
  //
  // Candidates advance by elapsed minutes, so local clock changes show through: a
  // local time skipped when clocks go forward never matches, one that occurs
  // twice when clocks go back matches both times.
  std::optional<utils::SystemTime> Next(utils::SystemTime t) const;

  // Does the local broken-down time (as localtime_r fills it) match?
  bool Matches(int minute, int hour, int day_of_month, int month, int weekday) const;

 private:
  friend Result<CronSchedule> ParseCron(std::string_view expr);

  bool DayMatches(int day_of_month, int month, int weekday) const;

  std::string expr_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;    // 1..31
  std::bitset<13> months_;  // 1..12
  std::bitset<7> weekdays_;
  bool days_wildcard_ = false;
  bool weekdays_wildcard_ = false;
};

// Parses an expression. Errors name the field and the offending text, e.g.
// "minute field: value 60 out of bounds [0,59]".
Result<CronSchedule> ParseCron(std::string_view expr);

}  // namespace qel::taskmanager
