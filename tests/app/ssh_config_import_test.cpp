#include "app/ssh_config_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

namespace fs = std::filesystem;

class FakeStore {
 public:
  CreateConnectionFn Creator() {
    return [this](const NewConnection& c) -> Result<void> {
      if (fail_with) return Fail(*fail_with);
      if (created.contains(c.name)) return Fail("connection name already exists");
      created[c.name] = c;
      return {};
    };
  }
  std::map<std::string, NewConnection> created;
  std::optional<std::string> fail_with;
};

TEST(SSHConfigParseTest, ReadsBlocksAndKeywords) {
  const auto blocks = ParseSSHConfig(
      "# comment\n"
      "User ignored-before-host\n"
      "Host web\n"
      "  HostName 10.0.0.1\n"
      "  user deploy\n"
      "  PORT 2200\n"
      "  IdentityFile ~/.ssh/id_web\n"
      "  ForwardAgent yes\n"
      "Host\tdb two\r\n"
      "\tHostName =db.internal\n"
      "  Port =2222\n"
      "Host=eq\n"
      "  Port=2022\n"
      "Host bad-port\n"
      "  Port 99999\n");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].alias, "web");
  EXPECT_EQ(blocks[0].hostname, "10.0.0.1");
  EXPECT_EQ(blocks[0].user, "deploy");
  EXPECT_EQ(blocks[0].port, 2200);
  EXPECT_EQ(blocks[0].identity_file, "~/.ssh/id_web");
  EXPECT_EQ(blocks[1].alias, "db two");
  EXPECT_EQ(blocks[1].hostname, "=db.internal");  // split at the blank, so the value keeps "="
  EXPECT_EQ(blocks[1].port, 22);                   // "Port =2222" is not a number
  EXPECT_EQ(blocks[2].alias, "eq");
  EXPECT_EQ(blocks[2].port, 2022);
  EXPECT_EQ(blocks[3].port, 22);
}

class SSHConfigImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = app_dir_.root() / "home";
    fs::create_directories(home_ / ".ssh");
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  void Write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  testing::TempAppDir app_dir_;
  fs::path home_;
  std::optional<std::string> saved_home_;
};

TEST_F(SSHConfigImportTest, ImportsHostsWithKeysAndSkipsWildcards) {
  Write(home_ / ".ssh" / "id_web", "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n");
  FakeStore store;
  const std::string config =
      "Host *\n  User everyone\n"
      "Host web\n  HostName 10.0.0.1\n  User deploy\n  IdentityFile ~/.ssh/id_web\n"
      "Host *.corp\n  User x\n"
      "Host jump box\n  User ops\n  Port 2022\n";
  EXPECT_EQ(ImportSSHConfig(config, {}, store.Creator()), "导入完成！成功导入 2 项，跳过 0 项已存在的配置");
  ASSERT_EQ(store.created.size(), 2u);
  const auto& web = store.created.at("web");
  EXPECT_EQ(web.host, "10.0.0.1");
  EXPECT_EQ(web.auth_method, "key");
  EXPECT_EQ(web.private_key, "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n");
  const auto& jump = store.created.at("jump box");
  EXPECT_EQ(jump.host, "jump box");  // no HostName: the alias is the host
  EXPECT_EQ(jump.port, 2022);
  EXPECT_EQ(jump.auth_method, "existing");
  EXPECT_EQ(jump.group, "default");

  // The same text again: every block already exists.
  std::vector<std::string> names{"web", "jump box"};
  EXPECT_EQ(ImportSSHConfig(config, names, store.Creator()), "导入完成！成功导入 0 项，跳过 2 项已存在的配置");
}

TEST_F(SSHConfigImportTest, UnusableIdentityFilesStillImportWithoutKey) {
  fs::create_directories(home_ / "keydir");
  ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
  Write(home_ / "huge", std::string((1 << 20) + 1, 'k'));
  struct Case {
    const char* identity;
  };
  const Case cases[] = {{"~/keydir"}, {"~/fifo"}, {"~/missing"}, {"~/huge"}};
  for (const auto& c : cases) {
    FakeStore store;
    const std::string config = std::string("Host h\n  User u\n  IdentityFile ") + c.identity + "\n";
    EXPECT_EQ(ImportSSHConfig(config, {}, store.Creator()),
              std::string("导入完成！成功导入 1 项，跳过 0 项已存在的配置，1 项密钥文件不可读\n\n详情：\n"
                          "- Host h：无法读取密钥文件 ") + c.identity + "，将以未配置认证方式导入\n")
        << c.identity;
    ASSERT_TRUE(store.created.contains("h"));
    EXPECT_EQ(store.created.at("h").auth_method, "existing");
    EXPECT_EQ(store.created.at("h").private_key, "");
  }
}

TEST_F(SSHConfigImportTest, FailuresAreListedTenAtMost) {
  std::string config;
  for (int i = 0; i < 14; ++i) config += "Host h" + std::to_string(i) + "\n  HostName x\n";
  FakeStore store;
  std::string want = "导入完成！成功导入 0 项，跳过 0 项已存在的配置，14 项错误\n\n详情：\n";
  for (int i = 0; i < 10; ++i) want += "- Host h" + std::to_string(i) + "：缺少 HostName 或 User，跳过\n";
  want += "...（更多请查看日志）\n";
  EXPECT_EQ(ImportSSHConfig(config, {}, store.Creator()), want);
}

TEST_F(SSHConfigImportTest, StoreFailureIsReportedPerHost) {
  FakeStore store;
  store.fail_with = "failed to save connection: disk full";
  EXPECT_EQ(ImportSSHConfig("Host a\n User u\n", {}, store.Creator()),
            "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项错误\n\n详情：\n"
            "- Host a：failed to save connection: disk full\n");
}

TEST_F(SSHConfigImportTest, DuplicateHostInOneFileIsSkippedSecondTime) {
  FakeStore store;
  EXPECT_EQ(ImportSSHConfig("Host a\n User u\nHost a\n User v\n", {}, store.Creator()),
            "导入完成！成功导入 1 项，跳过 1 项已存在的配置");
  EXPECT_EQ(store.created.at("a").username, "u");
}

}  // namespace
}  // namespace qel::app
