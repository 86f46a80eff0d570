// The program's version, commit and build time, fixed when the program is built.
#pragma once

#include <string_view>

namespace qel::version {

// "0.1.0": the project version of the build.
std::string_view Version();
// The git commit the program was built from ("unknown" outside a checkout).
std::string_view Commit();
// When the build was configured, RFC 3339 in UTC.
std::string_view BuildTime();

}  // namespace qel::version
