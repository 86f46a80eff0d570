#include "sshmanager/connection_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_app_dir.h"
#include "utils/json.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using ::testing::StartsWith;

TEST(ConnectionFile, JumpHostsReadingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("jump_hosts": [3, "5", 7.9, true])", "3;5;7"},
      {R"("jump_hosts": [-2.7, null, [1], {"a": 1}, "x"])", "-2;x"},
      {R"("jump_hosts": " 3 ; 4")", " 3 ; 4"},
      {R"("jump_hosts": "")", ""},
      {R"("jump_hosts": null)", ""},
      {R"("jump_hosts": 5)", ""},
      {R"("jump_hosts": false)", ""},
      {R"("jump_hosts": {"a": 1})", ""},
      {R"("JUMP_HOSTS": [1, 2])", "1;2"},
      {R"("other": 1)", ""},
  };
  for (const auto& [member, expected] : cases) {
    auto parsed = ParseConnectionsFile("[{\"id\": 1, " + member + "}]");
    ASSERT_TRUE(parsed) << member << ": " << parsed.error().message();
    EXPECT_EQ((*parsed)[0].JumpHosts, expected) << member;
  }
}

TEST(ConnectionFile, ReadingRules) {
  qel::testing::TempAppDir dir;
  auto parsed = ParseConnectionsFile(R"([
    {"ID": 2, "Name": "exact wins", "NAME": "folded", "Host": "h", "PORT": 2222, "User_Id": 4,
     "has_sudo_password": true, "unknown": {"deep": [1]}, "group": null, "sudo_password": "plain"},
    null
  ] and anything after the first value)");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 2u);
  const auto& c = (*parsed)[0];
  EXPECT_EQ(c.ID, 2);
  EXPECT_EQ(c.Name, "exact wins");
  EXPECT_EQ(c.Host, "h");
  EXPECT_EQ(c.Port, 2222);
  EXPECT_EQ(c.UserID, 4);
  EXPECT_FALSE(c.HasSudoPassword) << "never read from a file";
  EXPECT_EQ(c.SudoPassword, "plain");
  EXPECT_EQ((*parsed)[1], SSHConnection{}) << "null is an empty record";

  const std::pair<std::string, std::string> failures[] = {
      {"", "EOF"},
      {"  \n", "EOF"},
      {"[{", ""},
      {"{}", ""},
      {R"([{"port": "22"}])", ""},
      {R"([{"id": 1.5}])", ""},
  };
  for (const auto& [text, error] : failures) {
    auto bad = ParseConnectionsFile(text);
    ASSERT_FALSE(bad) << text;
    if (!error.empty()) {
      EXPECT_EQ(bad.error().message(), error);
    }
  }
  EXPECT_TRUE(ParseConnectionsFile("null")->empty());
}

TEST(ConnectionFile, SecretsAreProtectedOnDiskAndPlainInMemory) {
  qel::testing::TempAppDir dir;
  const std::string foreign = "ENC:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  SSHConnection c{.ID = 1, .Name = "n", .SudoPassword = "sudo pw", .Password = "pw", .PrivateKey = foreign};
  auto text = RenderConnectionsFile({c});
  ASSERT_TRUE(text) << text.error().message();
  auto json = *utils::ParseJSON(*text);
  EXPECT_THAT(json[0]["password"].get<std::string>(), StartsWith("ENC:"));
  EXPECT_THAT(json[0]["sudo_password"].get<std::string>(), StartsWith("ENC:"));
  EXPECT_EQ(json[0]["private_key"], foreign) << "an undecryptable value is written back unchanged";
  EXPECT_EQ(*utils::Decrypt(json[0]["password"].get<std::string>()), "pw");

  auto back = ParseConnectionsFile(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], c);
}

// Large files open their secrets on several threads; every record must still
// get its own values back, and undecryptable ones stay as read.
TEST(ConnectionFile, LargeFileSecretsRoundTrip) {
  qel::testing::TempAppDir dir;
  const std::string foreign = "ENC:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  std::vector<SSHConnection> list(1500);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].ID = static_cast<int64_t>(i + 1);
    list[i].Password = "pw-" + std::to_string(i);
    if (i % 3 == 0) list[i].SudoPassword = "sudo-" + std::to_string(i);
    if (i % 500 == 7) list[i].PrivateKey = foreign;
  }
  SealedSecrets sealed;
  auto text = RenderConnectionsFile(list, &sealed);
  ASSERT_TRUE(text);
  SealedSecrets reread;
  auto back = ParseConnectionsFile(*text, &reread);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  EXPECT_EQ(*RenderConnectionsFile(*back, &reread), *text) << "nothing unchanged is sealed anew";
}

TEST(ConnectionFile, WrittenForm) {
  SSHConnection c{.ID = 7, .Name = "a<b>&c", .Host = "h", .Port = 22, .UserID = 0, .Username = "root",
                  .Group = "g", .Status = "active", .CreatedAt = "2026-12-14 10:00:00", .AuthMethod = "password"};
  EXPECT_EQ(*RenderConnectionsFile({c}),
            "[\n  {\n    \"id\": 7,\n    \"name\": \"a\\u003cb\\u003e\\u0026c\",\n    \"host\": \"h\",\n"
            "    \"port\": 22,\n    \"user_id\": 0,\n    \"username\": \"root\",\n    \"jump_hosts\": \"\",\n"
            "    \"group\": \"g\",\n    \"status\": \"active\",\n    \"created_at\": \"2026-12-14 10:00:00\",\n"
            "    \"auth_method\": \"password\"\n  }\n]\n");
  EXPECT_EQ(*RenderConnectionsFile({}), "[]\n");
  EXPECT_EQ(RenderGroupsFile({"default", "web"}), "[\n  \"default\",\n  \"web\"\n]\n");
  EXPECT_EQ(RenderGroupsFile({}), "[]\n");
}

TEST(ConnectionFile, PageFormLeavesOutEmptyOptionalKeys) {
  SSHConnection c{.ID = 1, .Name = "n", .HasSudoPassword = true};
  auto json = ToJson(c);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "name", "host", "port", "user_id", "username", "group", "status",
                                           "created_at", "has_sudo_password"));
  c.JumpHosts = "3;4";
  c.SudoPassword = "s";
  c.AuthMethod = "key";
  c.Password = "p";
  c.PrivateKey = "k";
  keys.clear();
  auto full = ToJson(c);
  for (const auto& [k, v] : full.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "name", "host", "port", "user_id", "username", "jump_hosts",
                                           "group", "status", "created_at", "sudo_password", "has_sudo_password",
                                           "auth_method", "password", "private_key"));
}

}  // namespace
}  // namespace qel::sshmanager
