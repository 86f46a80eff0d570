/*
 * Drives the application through the binding dispatcher the page uses. The fixture builds an App
 * on a temporary application directory, registers its bindings, records every bus event, starts it
 * with a headless shell and only then marks the dispatcher ready. Each test calls bindings by name
 * and checks the JSON reply bodies, the files written to the directory and the settings file.
 * Shutdown runs in TearDown with the same shell. One test builds an App without the fixture to
 * check that a broken store file stops construction.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_icon.h"
#include "app/app_settings.h"
#include "app/bindings.h"
#include "platform/headless_shell.h"
#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

using utils::Json;

// The body the dispatcher returns for a failed binding.
Json Err(const std::string& message) { return Json{{"error", message}}; }

class AppCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are globals shared by all tests. Resetting them keeps a window hidden by an earlier
    // test from turning NotifyVisible false.
    platform::windowHidden = false;
    platform::windowContext = nullptr;
    auto app = App::New(AppEnvironment{&bus_, nullptr, [](std::chrono::milliseconds) {}});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    RegisterAppBindings(dispatcher_, *app_);
    // Subscribed before Startup so that events sent during startup are recorded too. mu_ guards
    // events_ in case the bus calls in from another thread.
    bus_.Subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
    });
    app_->Startup(shell_);
    dispatcher_.MarkReady();
  }
  void TearDown() override {
    app_->Shutdown(shell_);
    platform::windowContext = nullptr;
  }

  // The page's view of a binding: {"result": ...} or {"error": "..."}.
  Json Call(const std::string& method, Json args = Json::array()) {
    // Only the body is kept, so tests tell success from failure by the "result" or "error" key.
    return dispatcher_.Call(method, args).body;
  }
  Json Settings() { return Json::parse(dir_.ReadFile("app_settings.json")); }

  testing::TempAppDir dir_;
  bridge::EventBus bus_;
  bridge::Dispatcher dispatcher_;
  platform::HeadlessShell shell_{nullptr};
  std::unique_ptr<App> app_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(AppCoreTest, FrameBindings) {
  EXPECT_EQ(Call("Greet", {"World"}), Json::parse(R"({"result":"Hello World, It's show time!"})"));
  EXPECT_EQ(Call("GetStatistics"), Json::parse(
      R"({"result":{"aiProviders":0,"keys":0,"scripts":0,"sshConnections":0,"tasks":0,"tunnels":0,"users":0}})"));
  // The binding answers with the application directory, not its config subfolder.
  EXPECT_EQ(Call("GetConfigDir")["result"], dir_.app_dir().string());
  EXPECT_EQ(Call("GetLogFilePath")["result"], (dir_.app_dir() / "log" / "app.log").string());
  // Startup creates the log folder itself.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.app_dir() / "log"));
}

TEST_F(AppCoreTest, StoreBindingsReachTheStoresAndHideSecrets) {
  // The returned user has an empty password field.
  Json user = Call("CreateUser", {"ops", "root", "password", "s3cret", "", "admin", ""});
  ASSERT_TRUE(user.contains("result")) << user.dump();
  EXPECT_EQ(user["result"].value("password", ""), "");
  Json all = Call("GetAllUsers");
  ASSERT_EQ(all["result"].size(), 1u);
  // The plain password appears nowhere in the listing, and the encrypted form is blanked as well.
  EXPECT_EQ(all.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(all["result"][0].value("encrypted_password", ""), "");
  Json conn = Call("CreateSSHConnection", {"web", "10.0.0.5", 22, user["result"]["id"], "root", "active",
                                           Json::array(), ""});
  ASSERT_TRUE(conn.contains("result")) << conn.dump();
  // A second connection with an existing name is refused whatever its other fields are.
  EXPECT_EQ(Call("CreateSSHConnection", {"web", "h", 22, 0, "u", "active", Json::array(), ""}),
            Err("connection name already exists"));
  EXPECT_EQ(Call("CreateSSHGroup", {"prod"}), Json::parse(R"({"result":null})"));
  Json groups = Call("GetSSHGroups")["result"];
  EXPECT_NE(std::find(groups.begin(), groups.end(), Json("prod")), groups.end()) << groups.dump();
  Json stats = Call("GetStatistics")["result"];
  EXPECT_EQ(stats["users"], 1);
  EXPECT_EQ(stats["sshConnections"], 1);
  EXPECT_EQ(stats["keys"], 0);
  // Too few arguments give an error reply, not a crash.
  EXPECT_TRUE(Call("CreateSSHConnection", {"x"}).contains("error"));
}

TEST(AppStartup, AStoreThatCannotBeOpenedStopsStartupNamingIt) {
  testing::TempAppDir dir;
  dir.WriteFile("config/users.json", "{ not json");
  bridge::EventBus bus;
  auto app = App::New(AppEnvironment{&bus, nullptr, nullptr});
  ASSERT_FALSE(app);
  // rfind(prefix, 0) == 0 means the message begins with the prefix naming the store that failed.
  EXPECT_EQ(app.error().message().rfind("Failed to create UserManager: ", 0), 0u) << app.error().message();
}

TEST_F(AppCoreTest, OpenDirectoryOnlyOpensExistingDirectories) {
  // Each is refused: an empty path, a relative path, a missing folder and a regular file.
  const std::vector<std::string> refused = {"", "relative/dir", (dir_.app_dir() / "missing").string(),
                                            (dir_.app_dir() / "appicon.png").string()};
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Call("OpenDirectory", {path}).contains("error"));
  }
  // No backups folder: refused, not created.
  std::filesystem::remove_all(dir_.app_dir() / "backups");
  EXPECT_TRUE(Call("OpenBackupsDirectory").contains("error"));
  EXPECT_FALSE(std::filesystem::exists(dir_.app_dir() / "backups"));
}

TEST_F(AppCoreTest, HideWindowHidesAndSilencesVisibility) {
  // True while shown. False when minimised, and also once HideWindow has hidden the window and set
  // the global flag.
  EXPECT_TRUE(app_->NotifyVisible());
  shell_.Minimise();
  EXPECT_FALSE(app_->NotifyVisible());
  shell_.Unminimise();
  EXPECT_EQ(Call("HideWindow"), Json::parse(R"({"result":null})"));
  EXPECT_FALSE(shell_.visible());
  EXPECT_TRUE(platform::windowHidden.load());
  EXPECT_FALSE(app_->NotifyVisible());
}

TEST_F(AppCoreTest, WritesTheNotificationIconAndEmitsNotifications) {
  EXPECT_EQ(dir_.ReadFile("appicon.png"), AppIconPng());
  // Produces exactly one "notify:new" event, and the history gives it id 1.
  app_->notifier().Notify(notify::CategoryTask, "", notify::MsgTaskSucceeded, {"t"});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "notify:new");
  EXPECT_EQ(events_[0].second["body"], "任务「t」执行成功");  // language "zh" from the defaults
  Json history = Call("GetNotifications");
  ASSERT_EQ(history["result"].size(), 1u);
  EXPECT_EQ(history["result"][0]["id"], 1);
  Call("ClearNotifications");
  EXPECT_EQ(Call("GetNotifications"), Json::parse(R"({"result":[]})"));
}

TEST_F(AppCoreTest, LanguageAndWindowSwitches) {
  EXPECT_EQ(Call("GetLanguage")["result"], "zh");
  // Only exact codes are accepted, so "ZH" and "zh-CN" fail. A rejected value writes no settings
  // file.
  for (const std::string bad : {"ZH", "zh-CN", "", "fr"}) {
    EXPECT_EQ(Call("SetLanguage", {bad}), Err("unsupported language: " + bad));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.app_dir() / "app_settings.json"));
  EXPECT_EQ(Call("SetLanguage", {"en"}), Json::parse(R"({"result":null})"));
  EXPECT_EQ(Call("GetLanguage")["result"], "en");
  EXPECT_EQ(Call("GetAllowMultipleWindows")["result"], false);
  Call("SetAllowMultipleWindows", {true});
  EXPECT_EQ(Settings()["allow_multiple_windows"], true);
  // LoadMultiInstanceSetting reads the file directly, so it sees the change at once.
  EXPECT_TRUE(LoadMultiInstanceSetting());
}

TEST_F(AppCoreTest, NotificationSwitchesAreStoredAndApplied) {
  Json off = {{"enabled", true}, {"task", false}, {"script", true}, {"tunnel", true}, {"ai", true}, {"mcp", false}};
  EXPECT_EQ(Call("SetNotificationSettings", {off}), Json::parse(R"({"result":null})"));
  EXPECT_EQ(Call("GetNotificationSettings")["result"], off);
  EXPECT_EQ(Settings()["notifications"], off);
  EXPECT_FALSE(app_->notifier().settings().task);
  EXPECT_FALSE(app_->notifier().settings().mcp);
  // A non-object argument is refused.
  EXPECT_TRUE(Call("SetNotificationSettings", {"yes"}).contains("error"));
}

TEST_F(AppCoreTest, LockScreenPasswordRules) {
  EXPECT_EQ(Call("GetLockScreenSettings")["result"],
            Json::parse(R"({"enabled":false,"timeoutMinutes":5,"hasPassword":false})"));
  // Enabling needs a password. "abc" is 3 bytes, below the minimum of 4, and neither failed call
  // writes the file.
  EXPECT_EQ(Call("SetLockScreenEnabled", {true}), Err("请先设置锁屏密码"));
  EXPECT_EQ(Call("SetLockScreenPassword", {"", "abc"}), Err("密码长度至少 4 位"));
  EXPECT_FALSE(std::filesystem::exists(dir_.app_dir() / "app_settings.json"));

  // Two Chinese characters are six bytes: long enough. With no password set the
  // old one is not looked at.
  EXPECT_EQ(Call("SetLockScreenPassword", {"ignored", "密码"}), Json::parse(R"({"result":null})"));
  const std::string hash = Settings()["lock_screen"]["password_hash"];
  // The stored hash is bcrypt with cost 10. Setting a password leaves the lock disabled.
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u);
  EXPECT_EQ(Settings()["lock_screen"]["enabled"], false);
  EXPECT_EQ(Call("GetLockScreenSettings")["result"],
            Json::parse(R"({"enabled":false,"timeoutMinutes":5,"hasPassword":true})"));
  // The hash never leaves through the getter.
  EXPECT_EQ(Call("GetLockScreenSettings").dump().find("$2a$"), std::string::npos);

  EXPECT_EQ(Call("VerifyLockScreenPassword", {"密码"})["result"], true);
  EXPECT_EQ(Call("VerifyLockScreenPassword", {"密"})["result"], false);
  // Once a password exists, a change must give the current one.
  EXPECT_EQ(Call("SetLockScreenPassword", {"wrong", "newpass"}), Err("原密码错误"));
  EXPECT_EQ(Call("SetLockScreenEnabled", {true}), Json::parse(R"({"result":null})"));

  // 73 bytes is over bcrypt's 72-byte limit. The hasher's error is passed through and the stored
  // hash stays as it was.
  const std::string too_long(73, 'p');
  EXPECT_EQ(Call("SetLockScreenPassword", {"密码", too_long}),
            Err("密码保存失败: bcrypt: password length exceeds 72 bytes"));
  EXPECT_EQ(Settings()["lock_screen"]["password_hash"], hash);

  // A wrong password leaves both the hash and the enabled flag untouched.
  EXPECT_EQ(Call("ClearLockScreenPassword", {"wrong"}), Err("密码错误"));
  EXPECT_EQ(Settings()["lock_screen"]["enabled"], true);
  EXPECT_EQ(Call("ClearLockScreenPassword", {"密码"}), Json::parse(R"({"result":null})"));
  EXPECT_EQ(Settings()["lock_screen"]["password_hash"], "");
  EXPECT_EQ(Settings()["lock_screen"]["enabled"], false);
  // After clearing, not even an empty text verifies.
  EXPECT_EQ(Call("VerifyLockScreenPassword", {""})["result"], false);
  // With no password any text clears.
  EXPECT_EQ(Call("ClearLockScreenPassword", {"anything"}), Json::parse(R"({"result":null})"));
}

TEST_F(AppCoreTest, LockScreenTimeoutIsClamped) {
  // The setter clamps into 1..1440, so 0 becomes 1. Reading a file with 0 instead gives the
  // default 5, as the settings tests show.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {1440, 1440}, {99999, 1440}};
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(Call("SetLockScreenTimeout", {given}), Json::parse(R"({"result":null})"));
    EXPECT_EQ(Settings()["lock_screen"]["timeout_minutes"], stored);
  }
}

}  // namespace
}  // namespace qel::app
