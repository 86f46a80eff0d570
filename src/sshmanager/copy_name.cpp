/*
 * Finds a free name for a copy. SplitNumberedName recognises a trailing " (N)" so GenerateCopyName
 * can count on from N+1 with the same stem. Taken checks each candidate for an exact match against
 * every existing connection's Name.
 */
#include "sshmanager/copy_name.h"

#include <charconv>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace qel::sshmanager {
namespace {

bool Taken(const std::string& candidate, const std::vector<SSHConnection>& existing) {
  for (const auto& c : existing) {
    if (c.Name == candidate) return true;
  }
  return false;
}

// For "stem (N)" with N > 0 gives the stem and N.
bool SplitNumberedName(std::string_view name, std::string_view& stem, int64_t& n) {
  if (name.size() < 3 || name.back() != ')') return false;
  auto open = name.rfind(" (");
  if (open == std::string_view::npos || open == 0) return false;
  // This takes the text between " (" and the final ")": for "web (12)", open is 3, so this takes 2
  // characters from index 5, giving "12".
  std::string_view digits = name.substr(open + 2, name.size() - open - 3);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Zero, negative numbers, trailing junk and values too big for int64_t all fail here, so "web
  // (0)" is treated as a plain name and becomes "web (0) (1)".
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) return false;
  if (n == std::numeric_limits<int64_t>::max()) return false;  // no N+1 to count on to
  stem = name.substr(0, open);
  return true;
}

}  // namespace

std::string GenerateCopyName(const std::string& name, const std::vector<SSHConnection>& existing) {
  std::string_view stem = name;
  int64_t start = 1;
  if (int64_t n = 0; SplitNumberedName(name, stem, n)) {
    // For "web (3)" with "web (4)" already taken, counting starts at 4, skips "web (4)" and
    // returns "web (5)".
    start = n + 1;
  } else {
    stem = name;
  }
  // At most existing.size() candidates can be taken, so this ends.
  for (int64_t i = start;; ++i) {
    std::string candidate = fmt::format("{} ({})", stem, i);
    if (!Taken(candidate, existing)) return candidate;
  }
}

}  // namespace qel::sshmanager
