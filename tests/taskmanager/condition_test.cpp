/*
 * Checks EvaluateCondition, which judges a Condition against the values collected so far. One
 * table tests single clauses, each wrapped in a one-clause AND condition. A second test covers
 * absent conditions and how the combinator joins several clauses.
 */
#include "taskmanager/condition.h"

#include <gtest/gtest.h>

namespace qel::taskmanager {
namespace {

// Builds a Condition whose clause list is present, even when empty; this differs from a Condition
// with no clause list at all.
Condition Make(std::string combinator, std::vector<ConditionClause> clauses) {
  return Condition{std::move(combinator), std::move(clauses)};
}

TEST(EvaluateCondition, ClausesOverCollectedValues) {
  struct Case {
    const char* name;
    ConditionClause clause;
    CollectedValues values;
    bool want;
  };
  // Per the expectations: the left side is always a value name, with braces and blanks stripped,
  // and a missing name counts as empty. The right side is a value name when one is collected, and
  // otherwise a literal taken with its blanks. Comparison is numeric only when both sides parse as
  // numbers, so "10x" against "9" compares as text. A bad regex or an unknown operator yields
  // false.
  const Case cases[] = {
      {"braces with blanks, numeric >", {" {{ cpu }} ", ">", "80"}, {{"cpu", "92.5"}}, true},
      {"numeric > false", {"{{cpu}}", ">", "100"}, {{"cpu", "92.5"}}, false},
      {"10 > 9 as numbers", {"a", ">", "9"}, {{"a", "10"}}, true},
      {"10x > 9 as text", {"a", ">", "9"}, {{"a", "10x"}}, false},
      {"exponent and blanks", {"a", "<=", " 1e3 "}, {{"a", " 1000"}}, true},
      {">= equal numbers", {"a", ">=", "5.0"}, {{"a", "5"}}, true},
      {"< text", {"a", "<", "b"}, {{"a", "a"}}, true},
      {"missing left isEmpty", {"nothing", "isEmpty", ""}, {}, true},
      {"missing left notEmpty", {"nothing", "notEmpty", "x"}, {}, false},
      {"right names an empty value", {"status", "==", "error"}, {{"status", ""}, {"error", ""}}, true},
      {"right literal", {"status", "==", "error"}, {{"status", "error"}}, true},
      {"right literal keeps blanks", {"status", "==", " ok"}, {{"status", "ok"}}, false},
      {"left never literal", {"ok", "==", "ok"}, {}, false},
      {"!=", {"a", "!=", "x"}, {{"a", "y"}}, true},
      {"contains", {"log", "contains", "ERR"}, {{"log", "an ERROR here"}}, true},
      {"contains empty", {"log", "contains", ""}, {{"log", "x"}}, true},
      {"matches anywhere", {"log", "matches", "E[A-Z]+R"}, {{"log", "an ERROR here"}}, true},
      {"matches bad pattern", {"log", "matches", "[unclosed"}, {{"log", "[unclosed"}}, false},
      {"unknown operator", {"a", "~", "x"}, {{"a", "x"}}, false},
  };
  // The case name goes into the failure message, so a failing row can be identified within the
  // loop.
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateCondition(Make("AND", {c.clause}), c.values), c.want) << c.name;
  }
}

// No condition, no clause list and an empty clause list all pass. "OR" is recognised regardless of
// case and surrounding blanks. Any other combinator, including "" and "XOR", acts like AND: it
// fails with one false clause and passes when all clauses are true.
TEST(EvaluateCondition, CombinatorsAndEmptyConditions) {
  CollectedValues v{{"a", "1"}};
  ConditionClause yes{"a", "==", "1"}, no{"a", "==", "2"};
  EXPECT_TRUE(EvaluateCondition(std::nullopt, v));
  EXPECT_TRUE(EvaluateCondition(Condition{"AND", std::nullopt}, v));
  EXPECT_TRUE(EvaluateCondition(Make("AND", {}), v));
  EXPECT_TRUE(EvaluateCondition(Make("OR", {no, yes}), v));
  EXPECT_TRUE(EvaluateCondition(Make(" or ", {no, yes}), v));
  EXPECT_FALSE(EvaluateCondition(Make("AND", {no, yes}), v));
  EXPECT_FALSE(EvaluateCondition(Make("", {no, yes}), v));
  EXPECT_FALSE(EvaluateCondition(Make("XOR", {no, yes}), v));
  EXPECT_TRUE(EvaluateCondition(Make("", {yes, yes}), v));
}

}  // namespace
}  // namespace qel::taskmanager
