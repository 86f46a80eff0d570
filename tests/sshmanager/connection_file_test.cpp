/*
 * Checks how connection lists are read from JSON text and written back to it. ParseConnectionsFile
 * turns text into SSHConnection records: it matches keys without regard to case, ignores text
 * after the first value, and reports wrong types with Go-style decoder messages.
 * RenderConnectionsFile and RenderGroupsFile produce the indented text kept on disk, and ToJson
 * produces the page form, which leaves out empty optional keys. Secrets are sealed with an ENC:
 * prefix when rendered and opened again when parsed. A SealedSecrets record filled by a parse and
 * handed to the next render lets unchanged secrets keep their sealed text.
 */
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
    // Each member is wrapped in a one-record list beside an id, so only the jump_hosts handling
    // differs between cases.
    auto parsed = ParseConnectionsFile("[{\"id\": 1, " + member + "}]");
    ASSERT_TRUE(parsed) << member << ": " << parsed.error().message();
    EXPECT_EQ((*parsed)[0].JumpHosts, expected) << member;
  }
}

// "Name" sets the name because it comes before "NAME". has_sudo_password is skipped, an unknown
// nested member and a null group are passed over, and a sudo_password without the ENC: prefix
// stays as plain text. A null list element becomes a default record, and the words after the
// closing bracket are never read.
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

  // Empty or blank text fails with the bare message "EOF". A truncated list, a top-level object
  // and wrongly typed fields also fail, but only the cases with a non-empty second string have
  // their message compared.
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
  // A top-level null reads as an empty list rather than an error.
  EXPECT_TRUE(ParseConnectionsFile("null")->empty());
}

// Which member sets a field: the exact key over differently cased ones, the
// first differently cased one over later ones, and a key given twice once, at
// its first place with its last value.
TEST(ConnectionFile, MemberMatchingTable) {
  struct Case {
    std::string members;
    SSHConnection want;
  };
  const Case cases[] = {
      {R"("name": 5, "name": "x")", {.Name = "x"}},
      {R"("NAME": "a", "name": "b")", {.Name = "b"}},
      {R"("name": "b", "NAME": "a")", {.Name = "b"}},
      {R"("NAME": "a", "Name": "c")", {.Name = "a"}},
      {R"("NAME": "a", "name": null)", {}},
      {R"("NAME": "a", "NAME": "z")", {.Name = "z"}},
      {R"("NAME": "a", "NAME": null, "Name": "c")", {}},
      {R"("name": "x", "NAME": 5)", {.Name = "x"}},
      {R"("name": null, "NAME": 5)", {}},
      {R"("n\u0061me": "escaped key")", {.Name = "escaped key"}},
      {R"("name": "a\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t\u0000z")",
       {.Name = std::string("a\xc3\xa9\xf0\x9f\x98\x80\n/\"\\\b\f\r\t\0z", 17)}},
      {R"("id": 9223372036854775807, "port": -9223372036854775808, "user_id": -0)",
       {.ID = INT64_MAX, .Port = INT64_MIN}},
      {R"("jump_hosts": [1, 2], "JUMP_HOSTS": "9")", {.JumpHosts = "1;2"}},
      {R"("JUMP_HOSTS": "9", "jump_hosts": [1, 2e0, -3.5, "x"])", {.JumpHosts = "1;2;-3;x"}},
      {R"("jump_hosts": [99999999999999999999, 18446744073709551615, -9223372036854775808])",
       {.JumpHosts = "100000000000000000000;18446744073709551615;-9223372036854775808"}},
      {R"("has_sudo_password": "yes", "Password": "p", "x": {"name": "nested"})", {.Password = "p"}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseConnectionsFile("[{" + c.members + "}]");
    ASSERT_TRUE(parsed) << c.members << ": " << parsed.error().message();
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0], c.want) << c.members;
  }
}

// Wrong types fail with Go's decoder texts; broken text fails with the JSON
// parser's text, even where a wrong type comes first.
TEST(ConnectionFile, ErrorTable) {
  // A folded key placed before the exact one is type-checked, and its error names the lowercase
  // field. Where a number shows in the message, 1.0 prints as 1, 1e-400 as 0, and a value below
  // INT64_MIN as INT64_MIN, while a value above INT64_MAX shows no number. A bad element of the
  // list and a bad top-level value have separate texts. The last entries show that a JSON syntax
  // error is reported even when a wrong type comes earlier, and that nesting is checked in the
  // text after the first value too.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"NAME": 5, "name": "x"}])",
       "json: cannot unmarshal number into Go struct field SSHConnectionTemp.name of type string"},
      {R"([{"id": 1.5}])", "json: cannot unmarshal number 1.5 into Go struct field SSHConnectionTemp.id of type int"},
      {R"([{"id": 1.0}])", "json: cannot unmarshal number 1 into Go struct field SSHConnectionTemp.id of type int"},
      {R"([{"id": 1e-400}])", "json: cannot unmarshal number 0 into Go struct field SSHConnectionTemp.id of type int"},
      {R"([{"id": 9223372036854775808}])",
       "json: cannot unmarshal number into Go struct field SSHConnectionTemp.id of type int"},
      {R"([{"id": -9223372036854775809}])",
       "json: cannot unmarshal number -9223372036854775808 into Go struct field SSHConnectionTemp.id of type int"},
      {R"([{"port": "22"}])", "json: cannot unmarshal string into Go struct field SSHConnectionTemp.port of type int"},
      {R"([{"port": true}])", "json: cannot unmarshal boolean into Go struct field SSHConnectionTemp.port of type int"},
      {R"([{"name": {}}])", "json: cannot unmarshal object into Go struct field SSHConnectionTemp.name of type string"},
      {R"([{"name": []}])", "json: cannot unmarshal array into Go struct field SSHConnectionTemp.name of type string"},
      {R"([{"Password": 1}])",
       "json: cannot unmarshal number into Go struct field SSHConnectionTemp.password of type string"},
      {R"([null, 5])", "json: cannot unmarshal number into Go value of type sshmanager.SSHConnectionTemp"},
      {R"([[1]])", "json: cannot unmarshal array into Go value of type sshmanager.SSHConnectionTemp"},
      {R"(["x"])", "json: cannot unmarshal string into Go value of type sshmanager.SSHConnectionTemp"},
      {R"({})", "cannot unmarshal object into array"},
      {R"(true)", "cannot unmarshal boolean into array"},
      {R"(01)", "cannot unmarshal number into array"},
      {R"([{"port": "22"}, {"unknown": 1e400}])", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {R"([{"port": "22"}, {)",
       "parse error at line 1, column 19: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {R"([{"name": "\ud800"}])",
       "parse error at line 1, column 18: syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {"[{\"name\": \"\xff\"}]",
       "parse error at line 1, column 12: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"\xff'"},
      {"[] " + std::string(257, '['), "JSON nested deeper than 256 levels"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = ParseConnectionsFile(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), error) << text;
  }
}

// A UTF-8 byte order mark is skipped, and stray brackets and words after the first value are
// ignored. The last case nests 256 levels (list, object, then 254 arrays), which is exactly the
// depth limit that 257 levels break.
TEST(ConnectionFile, WhatSurroundsTheListIsRead) {
  const std::pair<std::string, size_t> cases[] = {
      {"\xEF\xBB\xBF[{\"id\": 4}]", 1},
      {"[{\"id\": 4}, null] ]]] and more", 2},
      {"  null  x", 0},
      {"[{\"x\": " + std::string(254, '[') + std::string(254, ']') + "}]", 1},
  };
  for (const auto& [text, count] : cases) {
    auto parsed = ParseConnectionsFile(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->size(), count) << text;
  }
}

// The private key holds a value in the sealed form that cannot be decrypted. Rendering must keep
// it byte for byte while it seals the two plain passwords.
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

  // Parsing opens the sealed passwords again and leaves the foreign key as read, so the record
  // compares equal to the original.
  auto back = ParseConnectionsFile(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], c);
}

// Every record of a large file gets its own secrets back, undecryptable ones
// stay as read, and nothing unchanged is sealed again on the next write.
TEST(ConnectionFile, LargeFileSecretsRoundTrip) {
  qel::testing::TempAppDir dir;
  const std::string foreign = "ENC:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // Records with i % 3 == 0 get a sudo password, and those with i % 500 == 7 (i = 7, 507 and 1007)
  // carry the undecryptable key.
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
  // Rendering with the secrets gathered during the parse gives identical text, which shows that
  // each unchanged value reuses the sealed form it was read in.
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

// In the page form, jump_hosts, sudo_password, auth_method, password and private_key appear only
// when non-empty. group, status and created_at are written even when empty, and has_sudo_password
// is always written.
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
