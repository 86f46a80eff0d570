// Time stamps in the forms the stores and records use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::utils {

using SystemTime = std::chrono::system_clock::time_point;

// "2006-01-02 15:04:05" in the local time zone: creation and update times of records.
std::string FormatLocalTime(SystemTime t);

// "2006-01-02T15:04:05+08:00" (or "...Z" at UTC offset 0) in the local time zone:
// notifications, usage records, audit lines.
std::string FormatRFC3339(SystemTime t);

// Like FormatRFC3339 with nanoseconds, trailing zeros dropped (Go's RFC3339Nano).
std::string FormatRFC3339Nano(SystemTime t);

// Parses "2006-01-02 15:04:05" as local time.
Result<SystemTime> ParseLocalTime(std::string_view text);

// Parses RFC 3339 with "Z" or a numeric offset, with or without fractional seconds.
Result<SystemTime> ParseRFC3339(std::string_view text);

}  // namespace qel::utils
