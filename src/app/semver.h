// Version texts as the update server publishes them ("v1.2.0-beta.1+7") and
// their ordering by the semantic-versioning rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel::app {

struct Semver {
  std::vector<long long> numbers;  // the dotted core; a part that is not a number reads as 0
  std::string prerelease;          // text after the first "-", empty for a release
};

// Lenient: never fails. Surrounding blanks and one leading "v" are dropped, build
// metadata ("+...") is ignored.
Semver ParseSemver(std::string_view text);

// -1, 0 or 1. Missing core positions count as 0, so "1.0" equals "1.0.0"; a
// pre-release sorts before its release.
int CompareSemver(std::string_view a, std::string_view b);

// Dot-separated identifiers: numbers compare numerically and sort before words;
// a shorter list that is a prefix of the other sorts first.
int ComparePrerelease(std::string_view a, std::string_view b);

}  // namespace qel::app
