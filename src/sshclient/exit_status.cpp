#include "sshclient/exit_status.h"

#include <array>
#include <string_view>
#include <utility>

namespace qel::sshclient {

int64_t SignalExitCode(const std::string& signal) {
  // The numbers are the POSIX ones shared by every Linux architecture we reach.
  static constexpr std::array<std::pair<std::string_view, int>, 11> kSignals{{
      {"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"ILL", 4}, {"ABRT", 6}, {"FPE", 8},
      {"KILL", 9}, {"SEGV", 11}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},
  }};
  for (const auto& [name, number] : kSignals) {
    if (signal == name) return 128 + number;
  }
  return 128;
}

int64_t ExitStatus::ExitCode() const {
  if (!signal.empty()) return SignalExitCode(signal);
  return has_code ? code : 0;
}

}  // namespace qel::sshclient
