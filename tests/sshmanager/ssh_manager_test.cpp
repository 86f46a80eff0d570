/*
 * Tests for the SSH connection store from NewSSHManager, each run over the fixture's fresh
 * directory and fresh user and key stores. They cover opening missing, empty, malformed and null
 * files, and migrating an older file form with mixed-case keys, mixed jump host types and plain
 * secrets into today's form with "ENC:" secrets and 0600 permissions. They also cover re-sealing
 * only changed secrets, the create, update, copy and delete variants with their differing name and
 * credential rules, and id allocation across Reload and reopening. Two stores sharing one file,
 * and refusing to save over an unparsable file, are tested as well.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sshmanager/store_fixture.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Keeps stored order, so ElementsAre checks both which connections exist and their order.
std::vector<std::string> Names(const std::vector<SSHConnection>& list) {
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.Name);
  return names;
}

TEST_F(SSHStoreTest, OpeningTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string error;  // empty: opens
  };
  // A nullopt file means nothing is written; an empty error means the store must open with no
  // connections. A missing file and a JSON null both open as an empty list, while an empty or
  // malformed file fails; the "invalid JSON" prefix stops before the parser's own text.
  const Case cases[] = {
      {"missing file", std::nullopt, ""},
      {"empty file", "", "failed to load SSH connections: EOF"},
      {"invalid JSON", "[{", "failed to load SSH connections: "},
      {"null", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes into its own TempAppDir, so one case's file never reaches the next.
    testing::TempAppDir dir;
    if (c.file) dir.WriteFile("config/ssh_connections.json", *c.file);
    auto store = NewSSHManager(*users_, *keys_);
    if (c.error.empty()) {
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_TRUE((*store)->GetAllConnections().empty());
    } else {
      ASSERT_FALSE(store);
      EXPECT_THAT(store.error().message(), StartsWith(c.error));
      // A failed open must leave the file byte for byte as it was.
      EXPECT_EQ(dir.ReadFile("config/ssh_connections.json"), *c.file) << "a bad file is left as it was";
    }
  }
}

TEST_F(SSHStoreTest, OlderFileLoadsAndIsRewrittenInTodaysForm) {
  // The record uses "ID" and "HOST" keys, jump hosts mixing an int, a string, a float and a bool,
  // plain secrets and has_sudo_password false. It loads with jump hosts "1;2;3" (3.9 becomes 3,
  // false is dropped), and HasSudoPassword comes out true despite the stored false.
  WriteConfig("ssh_connections.json", R"([
    {"ID": 3, "Name": "old", "HOST": "10.0.0.1", "port": 22, "jump_hosts": [1, "2", 3.9, false],
     "password": "plain pw", "private_key": "PLAIN KEY", "sudo_password": "plain sudo", "has_sudo_password": false}
  ])");
  auto store = Open();
  auto all = store->GetAllConnections();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].JumpHosts, "1;2;3");
  EXPECT_EQ(all[0].Password, "plain pw");
  EXPECT_TRUE(all[0].HasSudoPassword);

  ASSERT_TRUE(store->CreateGroup("trigger no connection write"));
  // This save rewrites the old record; the file is checked only after it.
  ASSERT_TRUE(store->CreateConnection("new", "h", 22, 0, "u", "active", {}, ""));
  // The old record is now first, with the joined jump host string, every secret sealed with an
  // "ENC:" prefix, no has_sudo_password key and lower-case keys such as "id".
  auto file = ConfigJson("ssh_connections.json");
  EXPECT_EQ(file[0]["jump_hosts"], "1;2;3");
  for (const char* secret : {"password", "private_key", "sudo_password"}) {
    EXPECT_THAT(file[0][secret].get<std::string>(), StartsWith("ENC:")) << secret;
  }
  EXPECT_FALSE(file[0].contains("has_sudo_password"));
  EXPECT_EQ(file[1]["id"], 4) << "ids continue after the highest stored one";
  // Only the file holds sealed secrets; values read back from the store stay plain.
  EXPECT_EQ(store->GetConnectionByID(3)->PrivateKey, "PLAIN KEY") << "the page still gets plain values";
  struct stat st{};
  ASSERT_EQ(::stat((dir_.config_dir() / "ssh_connections.json").c_str(), &st), 0);
  // Only the owner may read or write the rewritten file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Saving re-encrypts only secrets that changed; every other sealed value is
// written back byte for byte (a large store would otherwise spend its time in
// encryption on every change).
TEST_F(SSHStoreTest, UnchangedSecretsKeepTheirSealedForm) {
  {
    // The first store is gone before `before` is read, so the file holds both records as saved:
    // ids 1 and 2, each with a sealed password and sudo password.
    auto store = Open();
    ASSERT_TRUE(store->CreateConnectionWithAuth("a", "h", 22, 0, "u", "", {}, "sudo-a", "password", "pw-a", "", ""));
    ASSERT_TRUE(store->CreateConnectionWithAuth("b", "h", 22, 0, "u", "", {}, "sudo-b", "password", "pw-b", "", ""));
  }
  auto before = ConfigJson("ssh_connections.json");
  auto store = Open();
  // The empty sudo argument keeps b's stored sudo password, so only b's password changes.
  ASSERT_TRUE(store->UpdateConnectionWithAuth(2, "b", "h", 22, 0, "u", "", {}, "", "password", "pw-b2", "", ""));
  auto after = ConfigJson("ssh_connections.json");
  EXPECT_EQ(after[0]["password"], before[0]["password"]);
  EXPECT_EQ(after[0]["sudo_password"], before[0]["sudo_password"]);
  EXPECT_EQ(after[1]["sudo_password"], before[1]["sudo_password"]);
  // Only b's password gets a new sealed string; the three unchanged secrets compare equal as
  // stored text.
  EXPECT_NE(after[1]["password"], before[1]["password"]);
  EXPECT_EQ(*utils::Decrypt(after[1]["password"].get<std::string>()), "pw-b2");
  EXPECT_EQ(store->GetConnectionByID(2)->Password, "pw-b2");
}

TEST_F(SSHStoreTest, CreateVariants) {
  auto store = Open();
  // CreateConnection joins jump ids with ";", leaves Group empty and keeps the sudo password.
  // HasSudoPassword stays false, because only GetAllConnections sets it.
  auto plain = store->CreateConnection("a", "h", 22, 1, "root", "active", {3, 7}, "sudo");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ID, 1);
  EXPECT_EQ(plain->JumpHosts, "3;7");
  EXPECT_EQ(plain->Group, "") << "CreateConnection leaves the group empty";
  EXPECT_EQ(plain->SudoPassword, "sudo");
  EXPECT_FALSE(plain->HasSudoPassword);
  EXPECT_THAT(plain->CreatedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));

  // An empty group argument becomes "default" in this variant.
  auto with_auth = store->CreateConnectionWithAuth("b", "h", 2222, 0, "u", "inactive", {}, "", "key", "", "KEY", "");
  ASSERT_TRUE(with_auth);
  EXPECT_EQ(with_auth->Group, "default");
  EXPECT_EQ(with_auth->AuthMethod, "key");
  EXPECT_EQ(with_auth->PrivateKey, "KEY");

  // Jump hosts arrive as a raw string and are stored unchanged, spaces and the non-numeric entry
  // included.
  auto imported = store->CreateConnectionWithExistingData("c", "h", 22, 0, "u", "active", " 3 ; x ");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->JumpHosts, " 3 ; x ") << "kept exactly";

  struct Refusal {
    std::function<Result<SSHConnection>()> create;
    std::string error;
  };
  // All three refuse the existing name "a", but only the third quotes the name in its message.
  const Refusal refusals[] = {
      {[&] { return store->CreateConnection("a", "x", 1, 0, "", "", {}, ""); }, "connection name already exists"},
      {[&] { return store->CreateConnectionWithAuth("a", "x", 1, 0, "", "", {}, "", "", "", "", ""); },
       "connection name already exists"},
      {[&] { return store->CreateConnectionWithExistingData("a", "x", 1, 0, "", "", ""); },
       "connection name 'a' already exists"},
  };
  for (const auto& r : refusals) {
    auto created = r.create();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), r.error);
  }
  // Connections list in creation order, so "A" comes last.
  EXPECT_TRUE(store->CreateConnection("A", "x", 1, 0, "", "", {}, "")) << "names compare case-sensitively";
  EXPECT_THAT(Names(store->GetAllConnections()), ElementsAre("a", "b", "c", "A"));
}

TEST_F(SSHStoreTest, SudoPasswordFlagOnlyFromGetAll) {
  auto store = Open();
  ASSERT_TRUE(store->CreateConnection("a", "h", 22, 0, "u", "", {}, "s"));
  ASSERT_TRUE(store->CreateConnection("b", "h", 22, 0, "u", "", {}, ""));
  // GetAllConnections sets HasSudoPassword from whether a sudo password is stored;
  // GetConnectionByID leaves it false even for "a", which has one.
  auto all = store->GetAllConnections();
  EXPECT_TRUE(all[0].HasSudoPassword);
  EXPECT_FALSE(all[1].HasSudoPassword);
  EXPECT_FALSE(store->GetConnectionByID(1)->HasSudoPassword);
  EXPECT_EQ(store->GetConnectionByID(9).error().message(), "SSH connection not found");
  // Copies: changing one never changes the store.
  all[0].Name = "changed";
  EXPECT_EQ(store->GetConnectionByID(1)->Name, "a");
}

TEST_F(SSHStoreTest, UpdateRules) {
  auto store = Open();
  // "a" gets id 1, group "g", jump hosts {1} and both a password and a key.
  auto a = *store->CreateConnectionWithAuth("a", "h", 22, 0, "u", "active", {1}, "sudo", "password", "pw", "KEY", "g");
  ASSERT_TRUE(store->CreateConnection("b", "h", 22, 0, "u", "", {}, ""));

  // UpdateConnection: plain fields; empty sudo keeps; credentials and group stay.
  ASSERT_TRUE(store->UpdateConnection(a.ID, "a", "h2", 2200, 5, "root", "inactive", {4, 5}, ""));
  auto u1 = *store->GetConnectionByID(a.ID);
  EXPECT_EQ(u1.Host, "h2");
  EXPECT_EQ(u1.Port, 2200);
  EXPECT_EQ(u1.UserID, 5);
  EXPECT_EQ(u1.JumpHosts, "4;5");
  EXPECT_EQ(u1.SudoPassword, "sudo");
  EXPECT_EQ(u1.Password, "pw");
  EXPECT_EQ(u1.Group, "g");
  EXPECT_EQ(u1.CreatedAt, a.CreatedAt);
  // Renaming to another connection's name "b" is refused here, unlike in UpdateConnectionWithAuth
  // below.
  EXPECT_EQ(store->UpdateConnection(a.ID, "b", "h", 22, 0, "u", "", {}, "").error().message(),
            "connection name already exists");
  EXPECT_EQ(store->UpdateConnection(99, "z", "h", 22, 0, "u", "", {}, "").error().message(),
            "SSH connection not found");

  // UpdateConnectionWithAuth: credentials replaced even when empty; duplicate names accepted.
  ASSERT_TRUE(store->UpdateConnectionWithAuth(a.ID, "b", "h", 22, 0, "u", "", {}, "", "existing", "", "", ""));
  auto u2 = *store->GetConnectionByID(a.ID);
  EXPECT_EQ(u2.Name, "b");
  EXPECT_EQ(u2.Password, "");
  EXPECT_EQ(u2.PrivateKey, "");
  EXPECT_EQ(u2.AuthMethod, "existing");
  EXPECT_EQ(u2.SudoPassword, "sudo") << "no way to clear a stored sudo password";
  // An empty group argument becomes "default" and an empty jump list becomes "".
  EXPECT_EQ(u2.Group, "default");
  EXPECT_EQ(u2.JumpHosts, "");
  // A non-empty sudo password replaces the stored one.
  ASSERT_TRUE(store->UpdateConnectionWithAuth(a.ID, "b", "h", 22, 0, "u", "", {}, "new sudo", "", "", "", "ops"));
  EXPECT_EQ(store->GetConnectionByID(a.ID)->SudoPassword, "new sudo");
  // This variant's not-found message lacks the "SSH" prefix that UpdateConnection uses.
  EXPECT_EQ(store->UpdateConnectionWithAuth(99, "z", "h", 22, 0, "u", "", {}, "", "", "", "", "").error().message(),
            "connection not found");
}

TEST_F(SSHStoreTest, DeleteCopyAndIds) {
  {
    auto store = Open();
    ASSERT_TRUE(store->CreateConnection("web", "h", 22, 0, "u", "", {}, ""));
    ASSERT_TRUE(store->CreateConnectionWithAuth("jump", "j", 22, 0, "u", "", {1}, "s", "key", "", "K", "ops"));
    // Copying id 2 takes the next id, 3, and the name "jump (1)", keeping group, key, sudo
    // password and jump hosts. As with other single-record results, HasSudoPassword is false.
    auto copy = store->CopyConnection(2);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Name, "jump (1)");
    EXPECT_EQ(copy->ID, 3);
    EXPECT_EQ(copy->Group, "ops");
    EXPECT_EQ(copy->PrivateKey, "K");
    EXPECT_EQ(copy->SudoPassword, "s");
    EXPECT_EQ(copy->JumpHosts, "1");
    EXPECT_FALSE(copy->HasSudoPassword);
    // Copies get ids 4 and 5; the copy of "jump (1)" is named "jump (3)", not "jump (1) (1)".
    EXPECT_EQ(store->CopyConnection(2)->Name, "jump (2)");
    EXPECT_EQ(store->CopyConnection(3)->Name, "jump (3)");
    EXPECT_EQ(store->CopyConnection(42).error().message(), "connection not found");

    ASSERT_TRUE(store->DeleteConnection(1));
    EXPECT_EQ(store->DeleteConnection(1).error().message(), "SSH connection not found");
    EXPECT_EQ(store->GetConnectionByID(2)->JumpHosts, "1") << "references to a deleted id stay";
    // Id 5 is the copy named "jump (3)".
    ASSERT_TRUE(store->DeleteConnection(5));
    // The freed id 5 is not reused; the next id is one past the highest ever given out while this
    // store is open.
    EXPECT_EQ(store->CreateConnection("x", "h", 22, 0, "u", "", {}, "")->ID, 6) << "ids only grow while open";
    ASSERT_TRUE(store->DeleteConnection(6));
    // The remaining ids are 2, 3 and 4.
    EXPECT_THAT(Names(store->GetAllConnections()), ElementsAre("jump", "jump (1)", "jump (2)"));
  }
  auto reopened = Open();
  // Reopening derives the next id from the file: highest stored 4 plus 1 gives 5.
  EXPECT_EQ(reopened->CreateConnection("y", "h", 22, 0, "u", "", {}, "")->ID, 5);
}

TEST_F(SSHStoreTest, ReloadKeepsGroupsAndResetsNextId) {
  auto store = Open();
  ASSERT_TRUE(store->CreateConnection("a", "h", 22, 0, "u", "", {}, ""));
  // The file is replaced behind the open store with one record of id 10.
  WriteConfig("ssh_connections.json", R"([{"id": 10, "name": "imported"}])");
  WriteConfig("ssh_groups.json", R"(["other"])");
  ASSERT_TRUE(store->Reload());
  EXPECT_THAT(Names(store->GetAllConnections()), ElementsAre("imported"));
  EXPECT_THAT(store->GetGroups(), ElementsAre("default")) << "the group list is not read again";
  // Reload resets the next id from the new file: 10 + 1 = 11.
  EXPECT_EQ(store->CreateConnection("b", "h", 22, 0, "u", "", {}, "")->ID, 11);

  std::filesystem::remove(dir_.config_dir() / "ssh_connections.json");
  // Unlike opening with no file (see OpeningTable), Reload fails on a missing file and leaves the
  // store empty.
  EXPECT_FALSE(store->Reload());
  EXPECT_TRUE(store->GetAllConnections().empty());
}

// Two processes with the store open (the desktop program and the command line)
// must not lose each other's connections.
TEST_F(SSHStoreTest, ConcurrentStoresKeepEachOthersRecords) {
  auto first = Open();
  auto second = Open();
  auto a = first->CreateConnection("from-first", "h", 22, 0, "u", "", {}, "");
  auto b = second->CreateConnection("from-second", "h", 22, 0, "u", "", {}, "");
  ASSERT_TRUE(a && b);
  // The second store's create sees the first store's record on disk, so the ids differ and the
  // file holds both.
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(ConfigJson("ssh_connections.json").size(), 2u);
  // The name check also sees records saved by the other store.
  EXPECT_EQ(first->CreateConnection("from-second", "h", 22, 0, "u", "", {}, "").error().message(),
            "connection name already exists");
  // The second store deletes a record it never created, leaving one in the file.
  ASSERT_TRUE(second->DeleteConnection(a->ID));
  EXPECT_EQ(ConfigJson("ssh_connections.json").size(), 1u);
}

TEST_F(SSHStoreTest, UnparsableFileIsNeverOverwritten) {
  auto store = Open();
  ASSERT_TRUE(store->CreateConnection("a", "h", 22, 0, "u", "", {}, ""));
  // The file is corrupted after a good save.
  WriteConfig("ssh_connections.json", "[{garbage");
  auto created = store->CreateConnection("b", "h", 22, 0, "u", "", {}, "");
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().message(), StartsWith("failed to save connection: "));
  // The failed save leaves the garbage in place; the update below fails with its own prefix and
  // does the same.
  EXPECT_EQ(ReadConfig("ssh_connections.json"), "[{garbage");
  EXPECT_THAT(store->UpdateConnectionWithAuth(1, "a", "h", 22, 0, "u", "", {}, "", "", "", "", "").error().message(),
              StartsWith("failed to update connection: "));
  EXPECT_EQ(ReadConfig("ssh_connections.json"), "[{garbage");
}

TEST_F(SSHStoreTest, GetUserByIDForwardsToTheUserStore) {
  auto store = Open();
  // The user is stored through the shared user store, not through the SSH manager.
  auto user = users_->CreateUser("ops", "root", "password", "pw", "", "admin", "");
  ASSERT_TRUE(user);
  EXPECT_EQ(store->GetUserByID(user->ID)->Username, "root");
  // The not-found message names the missing id.
  EXPECT_EQ(store->GetUserByID(5).error().message(), "user with ID 5 not found");
}

}  // namespace
}  // namespace qel::sshmanager
