// Small text helpers shared by the task package's parsers and checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::taskmanager {

// ASCII letters upper-cased; everything else unchanged.
std::string ToUpperASCII(std::string_view text);

}  // namespace qel::taskmanager
