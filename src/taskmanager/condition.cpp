/*
 * Decides whether a trigger condition holds for a map of collected values. EvaluateCondition runs
 * every clause through ClauseHolds and then combines the results with OR or AND. ClauseHolds
 * resolves each side through KeyOf and the values map, then applies the clause operator. Ordering
 * operators go through Compare, which tries ParseDecimal on both sides before falling back to byte
 * order.
 */
#include "taskmanager/condition.h"

#include "utils/text.h"

#include <charconv>
#include <limits>
#include <string_view>

#include <re2/re2.h>

#include "taskmanager/text.h"

namespace qel::taskmanager {
namespace {

// Only a side at least four bytes long that starts with "{{" and ends with "}}" loses its braces,
// so " {{ cpu }} " gives "cpu" and "{{}}" gives empty text.
std::string_view KeyOf(std::string_view side) {
  side = utils::TrimSpace(side);
  if (side.size() >= 4 && side.starts_with("{{") && side.ends_with("}}")) {
    side = utils::TrimSpace(side.substr(2, side.size() - 4));
  }
  return side;
}

// A decimal number, optionally signed and with an exponent ("92.5", "-1e3").
std::optional<double> ParseDecimal(std::string_view text) {
  text = utils::TrimSpace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The scan requires a digit in the mantissa and in any exponent and rejects trailing text, so
  // "1.", ".5" and "2e3" pass while "inf", "nan", "." and "1e" read as non-numbers.
  size_t i = text.front() == '-' ? 1 : 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  if (!digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range still compares sensibly as infinity, as Go's parser returns it.
  if (ec == std::errc::result_out_of_range) {
    return text.front() == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// -1, 0 or 1 as left is below, equal to or above right.
int Compare(const std::string& left, const std::string& right) {
  auto l = ParseDecimal(left);
  auto r = ParseDecimal(right);
  // With both sides numeric, "9" < "10"; if either is not, byte order applies, where "9" > "10"
  // and "abc" < "abd".
  if (l && r) return *l < *r ? -1 : (*l > *r ? 1 : 0);
  int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool RegexMatches(const std::string& text, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // The pattern is compiled on every call, and an invalid expression makes the clause false rather
  // than raising an error.
  RE2 re(pattern, options);
  if (!re.ok()) return false;
  return RE2::PartialMatch(text, re);
}

bool ClauseHolds(const ConditionClause& clause, const CollectedValues& values) {
  std::string left;
  if (auto it = values.find(std::string(KeyOf(clause.left))); it != values.end()) left = it->second;
  if (clause.op == "isEmpty") return left.empty();
  if (clause.op == "notEmpty") return !left.empty();
  std::string right = clause.right;
  // If the right text is not a collected key, it is used as written, so "80" compares literally
  // unless a value is stored under the key "80".
  if (auto it = values.find(std::string(KeyOf(clause.right))); it != values.end()) right = it->second;
  if (clause.op == "==") return left == right;
  if (clause.op == "!=") return left != right;
  if (clause.op == "<") return Compare(left, right) < 0;
  if (clause.op == ">") return Compare(left, right) > 0;
  if (clause.op == "<=") return Compare(left, right) <= 0;
  if (clause.op == ">=") return Compare(left, right) >= 0;
  if (clause.op == "contains") return left.find(right) != std::string::npos;
  if (clause.op == "matches") return RegexMatches(left, right);
  // An unrecognised operator never holds, so under "OR" it adds nothing and under any other
  // combinator it fails the whole condition.
  return false;
}

}  // namespace

bool EvaluateCondition(const std::optional<Condition>& condition, const CollectedValues& values) {
  if (!condition || !condition->clauses || condition->clauses->empty()) return true;
  bool any = false;
  bool all = true;
  for (const auto& clause : *condition->clauses) {
    bool holds = ClauseHolds(clause, values);
    any = any || holds;
    all = all && holds;
  }
  // Only "OR" after trimming and upper-casing selects any; an empty or unknown combinator selects
  // all.
  return ToUpperASCII(utils::TrimSpace(condition->combinator)) == "OR" ? any : all;
}

}  // namespace qel::taskmanager
