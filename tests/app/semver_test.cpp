#include "app/semver.h"

#include <gtest/gtest.h>

namespace qel::app {
namespace {

struct SemverCase {
  const char* a;
  const char* b;
  int want;
};

TEST(SemverTest, ComparesLikeTheUpdateServerExpects) {
  const SemverCase cases[] = {
      {"1.0.14", "v1.0.15", -1},
      {"v1.0.15", "1.0.14", 1},
      {"1.0", "1.0.0", 0},
      {" v 1.2.3 ", "1.2.3", 0},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0", "1.2.0-beta", 1},
      {"1.2.0-alpha.2", "1.2.0-alpha.10", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-beta", "1.2.0-alpha", 1},
      {"1.2.0+7", "1.2.0", 0},
      {"1.2.0-rc.1+build.5", "1.2.0-rc.1", 0},
      {"1.10.0", "1.9.9", 1},
      {"1.x.3", "1.0.3", 0},  // a part that is not a number counts as 0
      {"", "0.0.0", 0},
      {"2", "1.99.99", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(SemverTest, ParsesCoreAndPrerelease) {
  const Semver v = ParseSemver("v1.2.3-rc.1+abc");
  EXPECT_EQ(v.numbers, (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(v.prerelease, "rc.1");
}

}  // namespace
}  // namespace qel::app
