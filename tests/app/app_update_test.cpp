// The update bindings and the automatic check against a local HTTPS server.
#include "app/app_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "app/test_https_server.h"
#include "platform/headless_shell.h"
#include "testsupport/sha256_hex.h"
#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qel::testing::Sha256Hex;

class AppUpdateTest : public ::testing::Test {
 protected:
  AppUpdateTest() : server_(dir_.root()) {
    server_.server().Get("/qel/stable.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(fmt::format(R"({{"version":"{}","notes":"n","files":{{"linux-amd64":{{"installer":
                                     {{"url":"{}/pkg.deb","size":3,"sha256":"{}"}}}}}}}})",
                                  latest_, server_.base_url(), Sha256Hex("pkg")),
                      "application/json");
    });
    server_.server().Get("/pkg.deb", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pkg", "application/octet-stream");
    });
  }

  std::unique_ptr<AppUpdater> Updater() {
    AppUpdater::Options options;
    options.client.manifest_url = server_.base_url() + "/qel/stable.json";
    options.client.current_version = "1.0.14";
    options.client.ca_file = server_.ca_file().string();
    options.download_dir = dir_.root() / "dl";
    options.launch = [this](const fs::path& path) -> Result<void> {
      launched_ = path;
      return {};
    };
    options.auto_check_delay = 0ms;
    return std::make_unique<AppUpdater>(options);
  }

  // Runs the automatic check to its end and returns the events it sent.
  std::vector<std::string> AutoCheckEvents(platform::WindowShell* window) {
    std::mutex mu;
    std::vector<std::string> events;
    {
      auto updater = Updater();
      updater->StartAutoCheck(
          [&](const std::string& name, const utils::Json& payload) {
            std::lock_guard lock(mu);
            events.push_back(name + " " + payload.dump());
          },
          [window] { return window; });
      updater->WaitForAutoCheck();
    }
    return events;
  }

  testing::TempAppDir dir_;
  testing::TestHttpsServer server_;
  std::string latest_ = "1.0.15";
  fs::path launched_;
};

TEST_F(AppUpdateTest, SettingsBindingsReadAndWriteTheUpdateBlock) {
  auto updater = Updater();
  EXPECT_EQ(updater->GetUpdateSettings(), R"({"auto_check":true,"skipped_version":""})");
  ASSERT_TRUE(updater->SkipUpdateVersion("  1.0.15 \n"));
  ASSERT_TRUE(updater->SetUpdateAutoCheck(false));
  EXPECT_EQ(updater->GetUpdateSettings(), R"({"auto_check":false,"skipped_version":"1.0.15"})");
  const auto version = utils::ParseJSON(updater->GetAppVersion());
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ((*version)["os"], "linux");
  EXPECT_EQ((*version)["version"], "1.0.14");
}

TEST_F(AppUpdateTest, ManualCheckShowsSkippedVersionAsSkipped) {
  auto updater = Updater();
  ASSERT_TRUE(updater->SkipUpdateVersion("1.0.15"));
  const auto info = utils::ParseJSON(updater->CheckForUpdate());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["available"], true);
  EXPECT_EQ((*info)["skipped"], true);
  EXPECT_FALSE(info->contains("error"));
}

TEST_F(AppUpdateTest, AutomaticCheckEmitsOnlyForNewUnskippedVersionsWithAWindow) {
  platform::HeadlessShell window([] {});
  auto events = AutoCheckEvents(&window);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("update:available {\"current\":\"1.0.14\",\"latest\":\"1.0.15\"")) << events[0];

  EXPECT_TRUE(AutoCheckEvents(nullptr).empty());  // no window

  ASSERT_TRUE(Updater()->SkipUpdateVersion("1.0.15"));
  EXPECT_TRUE(AutoCheckEvents(&window).empty());  // skipped
  latest_ = "1.0.16";
  EXPECT_EQ(AutoCheckEvents(&window).size(), 1u);  // a later version is not skipped

  ASSERT_TRUE(Updater()->SetUpdateAutoCheck(false));
  EXPECT_TRUE(AutoCheckEvents(&window).empty());  // checking turned off
}

TEST_F(AppUpdateTest, InstallHandsOverTheVerifiedPackageAndQuits) {
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  platform::HeadlessShell shell([&] {
    std::lock_guard lock(mu);
    quit = true;
    cv.notify_all();
  });
  auto updater = Updater();
  auto message = updater->DownloadAndInstallUpdate(&shell);
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(*message, "安装程序已启动，应用即将退出并完成更新");
  EXPECT_EQ(launched_, dir_.root() / "dl" / kInstallerFileName);
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return quit; }));

  latest_ = "1.0.14";
  EXPECT_EQ(Updater()->DownloadAndInstallUpdate(&shell).value_or(""), "已是最新版本");
}

}  // namespace
}  // namespace qel::app
