/*
 * Formats and parses local and RFC 3339 times. Formatting splits a time into whole seconds and a
 * sub-second part. The seconds go through localtime_r, with the zone offset taken from tm_gmtoff.
 * Parsing checks the fixed "YYYY-MM-DD?HH:MM:SS" layout with ParseDateTime, then converts with
 * mktime for local time or with timegm minus the parsed offset.
 */
#include "utils/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace qel::utils {
namespace {

struct LocalParts {
  std::tm tm{};
  long offset_seconds = 0;
};

LocalParts ToLocal(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t truncates toward zero for times before 1970; floor instead so the
  // seconds agree with the sub-second part.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  LocalParts p;
  localtime_r(&secs, &p.tm);
  p.offset_seconds = p.tm.tm_gmtoff;
  return p;
}

std::string FormatOffset(long offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  long abs = offset < 0 ? -offset : offset;
  // Seconds of the offset are dropped: -16200 gives "-04:30". An offset of 0 gives "Z" rather than
  // "+00:00".
  return fmt::format("{}{:02}:{:02}", sign, abs / 3600, (abs % 3600) / 60);
}

std::string FormatDateTime(const std::tm& tm, char separator) {
  // tm counts years from 1900 and months from 0, hence the additions.
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool ParseDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    // Only ASCII digits count; a sign or a space makes the field fail.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Parses "YYYY-MM-DD?HH:MM:SS" into tm; `separator` is the character between date and time.
bool ParseDateTime(std::string_view s, char separator, std::tm& tm) {
  int y, mo, d, h, mi, sec;
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != separator || s[13] != ':' ||
      s[16] != ':')
    return false;
  if (!ParseDigits(s, 0, 4, y) || !ParseDigits(s, 5, 2, mo) || !ParseDigits(s, 8, 2, d) ||
      !ParseDigits(s, 11, 2, h) || !ParseDigits(s, 14, 2, mi) || !ParseDigits(s, 17, 2, sec))
    return false;
  // Hour, minute and second need no lower bound, because ParseDigits never yields a negative
  // value.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return false;
  tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return true;
}

}  // namespace

std::string FormatLocalTime(SystemTime t) { return FormatDateTime(ToLocal(t).tm, ' '); }

std::string FormatRFC3339(SystemTime t) {
  auto p = ToLocal(t);
  return FormatDateTime(p.tm, 'T') + FormatOffset(p.offset_seconds);
}

std::string FormatRFC3339Nano(SystemTime t) {
  auto p = ToLocal(t);
  auto since_epoch = t.time_since_epoch();
  // Measured from the floored second, so the fraction is never negative and matches the seconds
  // ToLocal chose.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch))
                   .count();
  std::string frac;
  if (nanos != 0) {
    // Trailing zeros are cut: 500000000 ns gives ".5", and a zero fraction is left out entirely.
    frac = fmt::format(".{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  return FormatDateTime(p.tm, 'T') + frac + FormatOffset(p.offset_seconds);
}

Result<SystemTime> ParseLocalTime(std::string_view text) {
  std::tm tm{};
  if (text.size() != 19 || !ParseDateTime(text, ' ', tm)) {
    return Fail(Error::Of(kErrInvalidArgument, fmt::format("invalid local time \"{}\"", text)));
  }
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  std::time_t secs = mktime(&tm);
  return std::chrono::system_clock::from_time_t(secs);
}

Result<SystemTime> ParseRFC3339(std::string_view text) {
  std::tm tm{};
  auto bad = [&] {
    return Fail(Error::Of(kErrInvalidArgument, fmt::format("invalid RFC 3339 time \"{}\"", text)));
  };
  if (!ParseDateTime(text, 'T', tm)) return bad();
  size_t pos = 19;
  long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Only the first nine digits are kept; further digits are consumed and ignored. A short
      // fraction such as ".5" is scaled to 500000000 ns below.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0'), ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    for (; digits < 9; ++digits) nanos *= 10;
  }
  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    int oh, om;
    if (!ParseDigits(text, pos + 1, 2, oh) || !ParseDigits(text, pos + 4, 2, om)) return bad();
    offset = (oh * 3600L + om * 60L) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  // timegm reads the fields as UTC, so subtracting the offset gives the instant: 12:00+05:30
  // becomes 06:30 UTC.
  std::time_t secs = timegm(&tm) - offset;
  return std::chrono::system_clock::from_time_t(secs) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace qel::utils
