/*
 * Turns jump-host id lists into ";"-joined decimal text and parses them back. Parsing splits on
 * each ";", trims every piece and keeps only the pieces ParseDecimal accepts.
 */
#include "sshmanager/jump_hosts.h"

#include <charconv>
#include <string_view>

#include "utils/text.h"
#include "utils/logging.h"

namespace qel::sshmanager {
namespace {

// Decimal with an optional sign, the whole piece and nothing else.
bool ParseDecimal(std::string_view piece, int64_t& out) {
  std::string_view digits = piece;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A second '+' after the stripped one is refused here; from_chars accepts a leading '-' but
  // never '+'.
  if (digits.empty() || digits.front() == '+') return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

std::string ConvertJumpHostsToString(const std::vector<int64_t>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ';';
    text += std::to_string(ids[i]);
  }
  return text;
}

std::vector<int64_t> ConvertJumpHostsFromString(const std::string& text) {
  std::vector<int64_t> ids;
  if (text.empty()) return ids;
  std::string_view rest = text;
  for (;;) {
    auto cut = rest.find(';');
    std::string_view piece = utils::TrimASCIISpace(rest.substr(0, cut));
    int64_t id = 0;
    if (ParseDecimal(piece, id)) {
      ids.push_back(id);
    } else {
      QEL_LOG("Failed to convert jump host ID to integer: strconv.ParseInt: parsing \"{}\": invalid syntax",
              piece);
    }
    // A trailing ";" leaves a final empty piece, which is logged as invalid, so "3;" gives {3} and
    // one log line.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ids;
}

}  // namespace qel::sshmanager
