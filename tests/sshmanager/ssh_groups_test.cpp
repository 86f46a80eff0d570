/*
 * Checks how the SSH store keeps its group list in config/ssh_groups.json. It covers what opening
 * does with a missing, empty, null or broken file, and how creating, renaming and deleting groups
 * update both the groups file and the groups of saved connections. It also covers which requests
 * are refused without writing anything, and how two stores opened on the same directory merge
 * their changes. The SSHStoreTest fixture provides the user and key stores, and each test opens
 * stores against its own temporary config directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sshmanager/store_fixture.h"

namespace qel::sshmanager {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST_F(SSHStoreTest, GroupsFileAtOpening) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> groups;
    std::string written;  // the file afterwards
  };
  // Only a missing or unparsable file is replaced by the formatted default list. Any parsed file,
  // including an empty list, null, or a list without "default", is kept as stored and not
  // rewritten.
  const Case cases[] = {
      {"missing: default alone, written at once", std::nullopt, {"default"}, "[\n  \"default\"\n]\n"},
      {"empty list stays empty", "[]", {}, "[]"},
      {"null is an empty list", "null", {}, "null"},
      {"taken as stored, without default", R"(["b", "a"])", {"b", "a"}, R"(["b", "a"])"},
      {"invalid: default alone", "[oops", {"default"}, "[\n  \"default\"\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so one case's file cannot affect the next.
    testing::TempAppDir dir;
    if (c.file) dir.WriteFile("config/ssh_groups.json", *c.file);
    auto store = NewSSHManager(*users_, *keys_);
    ASSERT_TRUE(store) << "a groups file never stops opening";
    EXPECT_EQ((*store)->GetGroups(), c.groups);
    EXPECT_EQ(dir.ReadFile("config/ssh_groups.json"), c.written);
  }
}

// An unreadable groups file is replaced, but its content is kept beside it.
TEST_F(SSHStoreTest, InvalidGroupsFileIsMovedAsideNotLost) {
  // The broken content is copied to a file whose name starts with ssh_groups.json.corrupt-, and
  // the test looks that file up by its prefix.
  WriteConfig("ssh_groups.json", "[\"hand edited\",");
  auto store = Open();
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.config_dir())) {
    if (entry.path().filename().string().starts_with("ssh_groups.json.corrupt-")) {
      kept = ReadConfig(entry.path().filename().string()) == "[\"hand edited\",";
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(SSHStoreTest, GroupOperations) {
  auto store = Open();
  ASSERT_TRUE(store->CreateGroup("web"));
  ASSERT_TRUE(store->CreateGroup("db"));
  EXPECT_TRUE(store->CreateGroup("")) << "an empty name is accepted";
  EXPECT_EQ(store->CreateGroup("web").error().message(), "group 'web' already exists");
  ASSERT_TRUE(store->CreateConnectionWithAuth("w1", "h", 22, 0, "u", "", {}, "", "", "", "", "web"));
  ASSERT_TRUE(store->CreateConnectionWithAuth("d1", "h", 22, 0, "u", "", {}, "", "", "", "", "db"));
  // Connection IDs are handed out from 1 in creation order, which is how they are fetched below. A
  // connection may name a group that is not in the list, and that group is not added.
  ASSERT_TRUE(store->CreateConnectionWithAuth("x1", "h", 22, 0, "u", "", {}, "", "", "", "", "unlisted"));
  EXPECT_THAT(store->GetGroups(), ElementsAre("default", "web", "db", "")) << "unlisted groups are not added";

  ASSERT_TRUE(store->RenameGroup("web", "frontend"));
  EXPECT_THAT(store->GetGroups(), ElementsAre("default", "frontend", "db", ""));
  EXPECT_EQ(store->GetConnectionByID(1)->Group, "frontend");

  // Deleting a group moves its connections to "default" and leaves connections in other groups,
  // even unlisted ones, as they were.
  ASSERT_TRUE(store->DeleteGroup("db"));
  EXPECT_THAT(store->GetGroups(), ElementsAre("default", "frontend", ""));
  EXPECT_EQ(store->GetConnectionByID(2)->Group, "default");
  EXPECT_EQ(store->GetConnectionByID(3)->Group, "unlisted");

  auto groups_file = ConfigJson("ssh_groups.json");
  EXPECT_EQ(groups_file, utils::Json::parse(R"(["default", "frontend", ""])"));
  auto connections_file = ConfigJson("ssh_connections.json");
  EXPECT_EQ(connections_file[0]["group"], "frontend");
  EXPECT_EQ(connections_file[1]["group"], "default");
}

TEST_F(SSHStoreTest, GroupRefusalsTable) {
  auto store = Open();
  ASSERT_TRUE(store->CreateGroup("web"));
  ASSERT_TRUE(store->CreateGroup("db"));
  struct Case {
    std::function<Result<void>()> op;
    std::string error;  // empty: succeeds
  };
  // "default" is protected before the new name is checked. Renaming a group to its own name
  // succeeds without any check, even for a group that does not exist. A clash with "default" is
  // refused even though it is an existing name.
  const Case cases[] = {
      {[&] { return store->DeleteGroup("default"); }, "cannot delete default group"},
      {[&] { return store->DeleteGroup("nope"); }, "group 'nope' not found"},
      {[&] { return store->RenameGroup("default", "x"); }, "cannot rename default group"},
      {[&] { return store->RenameGroup("web", ""); }, "group name cannot be empty"},
      {[&] { return store->RenameGroup("web", "web"); }, ""},
      {[&] { return store->RenameGroup("nope", "nope"); }, ""},
      {[&] { return store->RenameGroup("web", "default"); }, "group 'default' already exists"},
      {[&] { return store->RenameGroup("web", "db"); }, "group 'db' already exists"},
      {[&] { return store->RenameGroup("nope", "new"); }, "group 'nope' not found"},
  };
  const std::string before = ReadConfig("ssh_groups.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = c.op();
    if (c.error.empty()) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
    // Neither a refusal nor a rename to the same name changes the file.
    EXPECT_EQ(ReadConfig("ssh_groups.json"), before) << "nothing is written";
  }
  EXPECT_THAT(store->GetGroups(), ElementsAre("default", "web", "db"));
}

// "default" stays protected and taken even when the stored list does not contain it.
TEST_F(SSHStoreTest, DefaultRulesHoldWithoutDefaultInTheList) {
  WriteConfig("ssh_groups.json", R"(["web"])");
  auto store = Open();
  EXPECT_EQ(store->DeleteGroup("default").error().message(), "cannot delete default group");
  EXPECT_EQ(store->RenameGroup("web", "default").error().message(), "group 'default' already exists");
}

// Each store reads the file again before saving, so the second store keeps the first store's
// group. When the file cannot be parsed, saving fails and the broken text is left as it is.
TEST_F(SSHStoreTest, GroupsOfAnotherProcessAreKept) {
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first->CreateGroup("from-first"));
  ASSERT_TRUE(second->CreateGroup("from-second"));
  EXPECT_EQ(ConfigJson("ssh_groups.json"), utils::Json::parse(R"(["default", "from-first", "from-second"])"));
  WriteConfig("ssh_groups.json", "[broken");
  EXPECT_THAT(first->CreateGroup("x").error().message(), StartsWith("failed to save groups: "));
  EXPECT_EQ(ReadConfig("ssh_groups.json"), "[broken");
}

}  // namespace
}  // namespace qel::sshmanager
