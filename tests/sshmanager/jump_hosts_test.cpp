/*
 * Checks how a list of jump host ids converts to and from ";"-joined text, and how
 * GenerateCopyName picks a free name for a copied connection. Parsing trims spaces and drops parts
 * that are not whole int64 numbers, and it keeps duplicates. Copy names add or raise a " (n)"
 * suffix until the name is not taken.
 */
#include "sshmanager/jump_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sshmanager/copy_name.h"

namespace qel::sshmanager {
namespace {

using ::testing::ElementsAreArray;

TEST(JumpHosts, ToString) {
  EXPECT_EQ(ConvertJumpHostsToString({}), "");
  EXPECT_EQ(ConvertJumpHostsToString({3, 7}), "3;7");
  // Negative ids and INT64_MAX are written in full, with no range check.
  EXPECT_EQ(ConvertJumpHostsToString({-1, 9223372036854775807}), "-1;9223372036854775807");
}

TEST(JumpHosts, FromStringTable) {
  // Tabs and spaces around parts are trimmed, and a leading "+" is accepted. Empty parts,
  // decimals, doubled signs, trailing letters and numbers beyond int64 are dropped without an
  // error.
  const std::pair<std::string, std::vector<int64_t>> cases[] = {
      {"", {}},
      {"3;7", {3, 7}},
      {" 3 ;\t7 ", {3, 7}},
      {"3;;x;4", {3, 4}},
      {"+5;-2", {5, -2}},
      {"7;7", {7, 7}},
      {"1.5;2", {2}},
      {"++1;1x;99999999999999999999", {}},
      {";", {}},
  };
  for (const auto& [text, ids] : cases) {
    EXPECT_THAT(ConvertJumpHostsFromString(text), ElementsAreArray(ids)) << "'" << text << "'";
  }
}

TEST(CopyName, Table) {
  // Builds connections that carry only a name, as the copy logic reads nothing else.
  auto named = [](std::initializer_list<const char*> names) {
    std::vector<SSHConnection> list;
    for (const char* n : names) list.push_back(SSHConnection{.Name = n});
    return list;
  };
  struct Case {
    std::string name;
    std::vector<SSHConnection> existing;
    std::string copy;
  };
  // A positive " (n)" suffix is replaced by the next free number from n + 1 onward, so "web (2)"
  // skips the taken "web (3)" and gets 4. A suffix of zero, a negative or non-numeric one, an
  // empty base or one beyond int64 counts as part of the name, so " (1)" is added to it. "+3" is
  // read as 3.
  const Case cases[] = {
      {"db", named({"db"}), "db (1)"},
      {"db", named({"db", "db (1)"}), "db (2)"},
      {"db (1)", named({"db", "db (1)"}), "db (2)"},
      {"web (2)", named({"web (2)", "web (3)"}), "web (4)"},
      {"web (0)", named({"web (0)"}), "web (0) (1)"},
      {"x (abc)", named({"x (abc)"}), "x (abc) (1)"},
      {"x (+3)", named({}), "x (4)"},
      {"x (-3)", named({}), "x (-3) (1)"},
      {" (2)", named({}), " (2) (1)"},
      {"a (9223372036854775807)", named({}), "a (9223372036854775807) (1)"},
      {"", named({""}), " (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenerateCopyName(c.name, c.existing), c.copy) << c.name;
}

}  // namespace
}  // namespace qel::sshmanager
