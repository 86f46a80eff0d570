/*
 * Parses version texts into numeric core parts and a pre-release string, and orders them.
 * CompareSemver parses both sides and compares the core position by position, then defers to
 * ComparePrerelease, which walks the dot-separated identifiers.
 */
#include "app/semver.h"

#include <charconv>
#include <optional>

#include "utils/text.h"

namespace qel::app {
namespace {

// A whole decimal integer (optionally signed), or nullopt.
std::optional<long long> ParseInteger(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // std::from_chars rejects a leading '+', so it is stripped here. Out-of-range values and
  // trailing text such as "3a" give nullopt.
  if (s.front() == '+') s.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Always returns at least one part: "" gives one empty part, and "1..2" gives "1", "", "2".
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

int Sign(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Semver ParseSemver(std::string_view text) {
  text = utils::TrimASCIISpace(text);
  if (!text.empty() && text.front() == 'v') text = utils::TrimASCIISpace(text.substr(1));
  // Build metadata is cut off before the dash search, so "1.0+build-5" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Semver v;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.prerelease = std::string(text.substr(dash + 1));
  }
  // A part that is empty, non-numeric or out of range becomes 0, so "1.x" parses as 1.0.
  for (const auto part : SplitDots(core)) v.numbers.push_back(ParseInteger(utils::TrimASCIISpace(part)).value_or(0));
  return v;
}

int CompareSemver(std::string_view a, std::string_view b) {
  const Semver va = ParseSemver(a);
  const Semver vb = ParseSemver(b);
  const size_t n = std::max(va.numbers.size(), vb.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    const long long x = i < va.numbers.size() ? va.numbers[i] : 0;
    const long long y = i < vb.numbers.size() ? vb.numbers[i] : 0;
    if (x != y) return Sign(x, y);
  }
  if (va.prerelease.empty() && vb.prerelease.empty()) return 0;
  // With equal cores, "1.2.0-beta" against "1.2.0" returns -1 here.
  if (vb.prerelease.empty()) return -1;
  if (va.prerelease.empty()) return 1;
  return ComparePrerelease(va.prerelease, vb.prerelease);
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  const auto pa = SplitDots(a);
  const auto pb = SplitDots(b);
  for (size_t i = 0;; ++i) {
    if (i >= pa.size() && i >= pb.size()) return 0;
    if (i >= pa.size()) return -1;
    if (i >= pb.size()) return 1;
    const auto na = ParseInteger(pa[i]);
    const auto nb = ParseInteger(pb[i]);
    if (na && nb) {
      if (*na != *nb) return Sign(*na, *nb);
      continue;
    }
    if (na) return -1;
    if (nb) return 1;
    // Two words compare by byte order. "beta.2" against "beta.11" never gets here: both are
    // numbers, so the numeric branch already returned -1.
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
}

}  // namespace qel::app
