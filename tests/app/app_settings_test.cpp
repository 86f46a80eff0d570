/*
 * Exercises the settings file layer directly on a temporary application directory. It checks how
 * LoadAppSettings falls back to defaults, migrates version 1 files and repairs out-of-range
 * values, and the exact layout and 0600 mode SaveAppSettings writes. It also checks how
 * UpdateAppSettings keeps a broken file aside, writes nothing when the change fails, and lets
 * concurrent read-modify-write calls each see the others' changes. LoadMultiInstanceSetting has
 * its own cases: only a JSON true counts, and a differently cased key is accepted.
 */
#include "app/app_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

using utils::Json;

class SettingsFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { dir_.WriteFile("app_settings.json", text); }
  Json OnDisk() { return Json::parse(dir_.ReadFile("app_settings.json")); }

  testing::TempAppDir dir_;
};

TEST_F(SettingsFileTest, MissingOrBrokenFileReadsAsDefaults) {
  // One wrong-typed value anywhere, even a fractional timeout or a string version, makes the whole
  // file read as defaults, not just that field.
  for (const std::string text : {"", "{", "[]", R"({"notifications": {"enabled": "yes"}})",
                                 R"({"notifications": [true]})", R"({"version": "2"})",
                                 R"({"lock_screen": {"timeout_minutes": 1.5}})"}) {
    SCOPED_TRACE(text);
    Write(text);
    AppSettings s = LoadAppSettings();
    EXPECT_EQ(ToJson(s), ToJson(DefaultAppSettings()));
  }
  std::filesystem::remove(dir_.app_dir() / "app_settings.json");
  EXPECT_EQ(ToJson(LoadAppSettings()), ToJson(DefaultAppSettings()));
  EXPECT_EQ(LoadAppSettings().language, "zh");
}

TEST_F(SettingsFileTest, VersionOneFileMigrates) {
  Write(R"({"version": 1, "language": "en",
            "notifications": {"enabled": true, "task": false, "script": true, "tunnel": true, "ai": false}})");
  AppSettings s = LoadAppSettings();
  // A version 1 file reads as version 2 with mcp switched on, and the next update writes that
  // migrated form.
  EXPECT_EQ(s.version, 2);
  EXPECT_EQ(ToJson(s.notifications), Json::parse(
      R"({"enabled":true,"task":false,"script":true,"tunnel":true,"ai":false,"mcp":true})"));
  ASSERT_TRUE(UpdateAppSettings([](AppSettings& x) -> Result<void> {
    x.script_lang = "bash";
    return {};
  }));
  Json disk = OnDisk();
  EXPECT_EQ(disk["version"], 2);
  EXPECT_EQ(disk["notifications"]["mcp"], true);
  EXPECT_EQ(disk["language"], "en");
}

TEST_F(SettingsFileTest, NotificationBlockIsReadKeyByKey) {
  struct Case {
    std::string block;
    std::string want;
  };
  // An empty or null block means the defaults. A block with any key reads each missing switch as
  // false, except mcp, which reads as true when missing.
  const std::vector<Case> cases = {
      {"{}", R"({"enabled":true,"task":true,"script":true,"tunnel":true,"ai":true,"mcp":true})"},
      {R"({"enabled": false})", R"({"enabled":false,"task":false,"script":false,"tunnel":false,"ai":false,"mcp":true})"},
      {R"({"mcp": false})", R"({"enabled":false,"task":false,"script":false,"tunnel":false,"ai":false,"mcp":false})"},
      {"null", R"({"enabled":true,"task":true,"script":true,"tunnel":true,"ai":true,"mcp":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    Write(R"({"version": 2, "notifications": )" + c.block + "}");
    EXPECT_EQ(ToJson(LoadAppSettings().notifications), Json::parse(c.want));
  }
}

TEST_F(SettingsFileTest, OutOfRangeValuesAreFixedWhenRead) {
  // Each field is repaired on its own: empty language to "zh", port 0 to 8765, empty mode to
  // "requestAuth", a negative timeout to 60, a lock without a hash to disabled, and 99999 minutes
  // to 1440.
  Write(R"({"version": 2, "language": "",
            "mcp": {"port": 0, "permission_mode": "", "approval_timeout": -3},
            "lock_screen": {"enabled": true, "password_hash": "", "timeout_minutes": 99999}})");
  AppSettings s = LoadAppSettings();
  EXPECT_EQ(s.language, "zh");
  EXPECT_EQ(s.mcp.port, 8765);
  EXPECT_EQ(s.mcp.permission_mode, "requestAuth");
  EXPECT_EQ(s.mcp.approval_timeout, 60);
  EXPECT_FALSE(s.lock_screen.enabled);  // no password, no lock
  EXPECT_EQ(s.lock_screen.timeout_minutes, 1440);
  // A missing update block gets the default block, with auto_check on.
  ASSERT_TRUE(s.update);
  EXPECT_TRUE(s.update->auto_check);

  Write(R"({"version": 2, "lock_screen": {"timeout_minutes": 0}, "update": {"skipped_version": "1.2.0"}})");
  s = LoadAppSettings();
  // Zero minutes reads as the default 5, not as the lower bound.
  EXPECT_EQ(s.lock_screen.timeout_minutes, 5);
  // A present block keeps what it says, absent keys included.
  EXPECT_FALSE(s.update->auto_check);
  EXPECT_EQ(s.update->skipped_version, "1.2.0");
}

TEST_F(SettingsFileTest, SavedFileHasEveryKeyInOrderAndIsPrivate) {
  ASSERT_TRUE(SaveAppSettings(DefaultAppSettings()));
  const std::string text = dir_.ReadFile("app_settings.json");
  // Keys come in a fixed order with two-space indentation and no trailing newline.
  EXPECT_EQ(text, R"({
  "version": 2,
  "language": "zh",
  "default_model_provider_id": 0,
  "default_model_name": "",
  "script_lang": "",
  "allow_multiple_windows": false,
  "notifications": {
    "enabled": true,
    "task": true,
    "script": true,
    "tunnel": true,
    "ai": true,
    "mcp": true
  },
  "mcp": {
    "enabled": false,
    "port": 8765,
    "token": "",
    "permission_mode": "requestAuth",
    "approval_timeout": 60
  },
  "lock_screen": {
    "enabled": false,
    "password_hash": "",
    "timeout_minutes": 5
  },
  "update": {
    "auto_check": true,
    "skipped_version": ""
  }
})");
  struct stat st {};
  ASSERT_EQ(stat((dir_.app_dir() / "app_settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, UnknownKeysOfOtherVersionsAreIgnored) {
  Write(R"({"version": 2, "language": "en", "future_feature": {"x": 1}})");
  EXPECT_EQ(LoadAppSettings().language, "en");
}

// A broken file must not vanish under the first setter: the user may want
// what was in it.
TEST_F(SettingsFileTest, BrokenFileIsKeptAsideBeforeASave) {
  Write("{ this is not json");
  ASSERT_TRUE(UpdateAppSettings([](AppSettings& s) -> Result<void> {
    s.language = "en";
    return {};
  }));
  EXPECT_EQ(OnDisk()["language"], "en");
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.app_dir())) {
    // Only the prefix is matched, because the kept copy carries a suffix after "broken-".
    if (entry.path().filename().string().rfind("app_settings.json.broken-", 0) == 0) {
      ++kept;
      EXPECT_EQ(dir_.ReadFile(entry.path().filename().string()), "{ this is not json");
    }
  }
  // Exactly one copy is kept, with the broken text unchanged.
  EXPECT_EQ(kept, 1);
}

TEST_F(SettingsFileTest, FailedChangeWritesNothing) {
  Write(R"({"version": 2, "language": "en"})");
  auto r = UpdateAppSettings([](AppSettings& s) -> Result<void> {
    s.language = "zh";
    return Fail("no");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no");
  // The file is byte-for-byte unchanged, not rewritten in the saver's layout.
  EXPECT_EQ(dir_.ReadFile("app_settings.json"), R"({"version": 2, "language": "en"})");
}

// Setters run on binding threads at the same time; each must see the others'
// changes rather than overwrite them with what it read earlier.
TEST_F(SettingsFileTest, ConcurrentSettersLoseNoChange) {
  constexpr int kThreads = 8;
  {
    // The jthreads join at the end of this block, before the count is checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([] {
        for (int n = 0; n < 10; ++n) {
          ASSERT_TRUE(UpdateAppSettings([](AppSettings& s) -> Result<void> {
            ++s.default_model_provider_id;
            return {};
          }));
        }
      });
    }
  }
  // 8 threads × 10 increments = 80; any lost update would leave fewer.
  EXPECT_EQ(LoadAppSettings().default_model_provider_id, kThreads * 10);
}

TEST_F(SettingsFileTest, MultiInstanceSettingReadsOnlyATrueBoolean) {
  // Only a JSON true counts, so the string "true" does not. A differently cased key is accepted,
  // and a broken or missing file reads false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"allow_multiple_windows": true})", true},
      {R"({"allow_multiple_windows": false})", false},
      {R"({"Allow_Multiple_Windows": true})", true},
      {R"({"allow_multiple_windows": "true"})", false},
      {R"({})", false},
      {"not json", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Write(text);
    EXPECT_EQ(LoadMultiInstanceSetting(), want);
  }
  std::filesystem::remove(dir_.app_dir() / "app_settings.json");
  EXPECT_FALSE(LoadMultiInstanceSetting());
}

}  // namespace
}  // namespace qel::app
