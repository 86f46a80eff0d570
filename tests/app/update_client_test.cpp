/*
 * Tests the updater pieces. BuildUpdateInfo turns a manifest into what the page shows.
 * UpdateClient fetches the manifest and installer over HTTPS from a TestHttpsServer whose CA is
 * trusted only when passed as ca_file. PrepareUpdateInstall chains the check, the download and the
 * sha256 check, and EnsurePrivateDir guards the download folder. The fixture's two routes take
 * their status and body from fixture fields, so each test sets those fields before calling the
 * client.
 */
#include "app/update_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/test_https_server.h"
#include "testsupport/sha256_hex.h"
#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

namespace fs = std::filesystem;

using qel::testing::Sha256Hex;

// Builds a manifest with one linux-amd64 installer of size 7, the length of the default payload,
// plus an unknown "extra" key the parser has to tolerate; doubled braces are fmt escapes for
// literal braces.
std::string Manifest(const std::string& version, const std::string& url, const std::string& sha256) {
  return fmt::format(R"({{"channel":"stable","version":"{}","releasedAt":"2026-12-01","mandatory":false,
    "notes":"fixes","extra":1,"files":{{"linux-amd64":{{"installer":{{"url":"{}","size":7,"sha256":"{}"}}}}}}}})",
                     version, url, sha256);
}

TEST(UpdateInfoTest, BuildsWhatThePageShows) {
  UpdateManifest m;
  m.version = "v1.0.15";
  m.files["linux-amd64"].portable = {"https://x/portable.tar.gz", 9, "ab"};
  m.files["windows-amd64"].installer = {"https://x/win.exe", 1, "cd"};

  // Current 1.0.14 against 1.0.15 makes it available; with no min_supported it is not mandatory.
  UpdateInfo info = BuildUpdateInfo(m, "1.0.14", "");
  EXPECT_TRUE(info.available);
  EXPECT_FALSE(info.mandatory);
  EXPECT_FALSE(info.skipped);
  EXPECT_EQ(info.download_url, "https://x/portable.tar.gz");  // only a portable file: it is offered
  EXPECT_EQ(info.size, 9);

  // A minimum above the current 1.0.14 forces the update.
  m.min_supported = "1.0.15";
  EXPECT_TRUE(BuildUpdateInfo(m, "1.0.14", "").mandatory);

  struct SkipCase {
    const char* skipped;
    const char* latest;
    bool want;
  };
  // The skip holds when the skipped version is at or above the latest one; a newer release (1.0.16
  // after skipping 1.0.15) clears it, and an empty skip never applies.
  const SkipCase cases[] = {{"1.0.15", "1.0.15", true}, {"1.0.15", "1.0.16", false}, {"1.0.16", "1.0.15", true}, {"", "1.0.15", false}};
  for (const auto& c : cases) {
    m.version = c.latest;
    EXPECT_EQ(BuildUpdateInfo(m, "1.0.14", c.skipped).skipped, c.want) << c.skipped << " / " << c.latest;
  }

  info.error = "";
  // An empty error is left out of the JSON instead of being sent as an empty string.
  EXPECT_FALSE(ToJson(info).contains("error"));
  info.error = "boom";
  EXPECT_EQ(ToJson(info)["error"], "boom");
  // Surrounding whitespace is trimmed and the channel path is appended after the trailing slash.
  EXPECT_EQ(ManifestURL(" https://updates.example.com/ "), "https://updates.example.com/qel/stable.json");
}

class UpdateClientTest : public ::testing::Test {
 protected:
  // dir_ is declared before server_, so it exists before the server writes certificates into it
  // and is destroyed after the server stops.
  UpdateClientTest() : server_(dir_.root()) {
    server_.server().Get("/qel/stable.json", [this](const httplib::Request& req, httplib::Response& res) {
      user_agent_ = req.get_header_value("User-Agent");
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    // The handlers run on the server thread, hence the atomic download counter.
    server_.server().Get("/dl/installer.deb", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads_;
      res.status = download_status_;
      res.set_content(payload_, "application/octet-stream");
    });
  }

  // With trust_test_ca false the ca_file stays empty, leaving only the system trust store, which
  // lacks the test CA.
  UpdateClient Client(bool trust_test_ca = true) const {
    return UpdateClient({.manifest_url = server_.base_url() + "/qel/stable.json",
                         .current_version = "1.0.14",
                         .ca_file = trust_test_ca ? server_.ca_file().string() : ""});
  }
  std::string DownloadURL() const { return server_.base_url() + "/dl/installer.deb"; }
  fs::path DownloadDir() const { return dir_.root() / "dl"; }

  testing::TempAppDir dir_;
  testing::TestHttpsServer server_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string payload_ = "package";
  int download_status_ = 200;
  std::atomic<int> downloads_{0};
  std::string user_agent_;
};

TEST_F(UpdateClientTest, CheckReportsFailuresInItsResult) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_error_prefix;
  };
  // The oversize body exceeds kMaxManifestBytes, so the client keeps only that many bytes; the cut
  // lands inside the notes string, and parsing fails instead of yielding version 9.9.9.
  const Case cases[] = {
      {"not found", 404, "{}", "更新服务器返回 HTTP 404"},
      {"bad json", 200, "{\"version\": ", "解析更新信息失败: "},
      {"wrong type", 200, "{\"version\": 3}", "解析更新信息失败: "},
      {"blank version", 200, "{\"version\": \"  \"}", "更新信息缺少版本号"},
      {"oversize manifest is cut and no longer parses", 200,
       "{\"notes\": \"" + std::string(kMaxManifestBytes, 'n') + "\", \"version\": \"9.9.9\"}", "解析更新信息失败: "},
  };
  for (const auto& c : cases) {
    manifest_status_ = c.status;
    manifest_ = c.body;
    // Check reports every failure inside the UpdateInfo, still filling in the current version.
    const UpdateInfo info = Client().Check("");
    EXPECT_TRUE(info.error.starts_with(c.want_error_prefix)) << c.name << ": " << info.error;
    EXPECT_EQ(info.current, "1.0.14") << c.name;
    EXPECT_FALSE(info.available) << c.name;
  }
}

TEST_F(UpdateClientTest, ReadsAManifestFollowedByPadding) {
  // 2 << 20 is 2097152 trailing spaces; the test expects this padding not to stop a complete
  // manifest from being read.
  manifest_ = Manifest("1.0.15", DownloadURL(), "ab") + std::string(2 << 20, ' ');
  const UpdateInfo info = Client().Check("");
  EXPECT_EQ(info.error, "");
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.latest, "1.0.15");
  EXPECT_EQ(info.notes, "fixes");
  EXPECT_EQ(info.download_url, DownloadURL());
  // The User-Agent is built from the client's current version.
  EXPECT_EQ(user_agent_, "qel-updater/1.0.14");
}

TEST_F(UpdateClientTest, RefusesUnverifiedServersAndPlainHttp) {
  manifest_ = Manifest("1.0.15", DownloadURL(), "ab");
  // The system trust store does not know the test CA: the handshake must fail.
  EXPECT_TRUE(Client(false).Check("").error.starts_with("无法连接更新服务器: ")) << Client(false).Check("").error;

  // A plain http URL is refused before connecting; the message nests the https rule under the
  // connection-failure prefix.
  UpdateClient plain({.manifest_url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/qel/stable.json",
                      .current_version = "1.0.14"});
  EXPECT_EQ(plain.Check("").error, "无法连接更新服务器: 更新服务器地址必须以 https:// 开头");
}

TEST_F(UpdateClientTest, InstallPreparationRefusesWhatCannotBeVerified) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string want_error;
  };
  // The real payload digest, so only the mismatch case carries a wrong value.
  const std::string digest = Sha256Hex(payload_);
  const Case cases[] = {
      {"no installer", R"({"version":"1.0.15","files":{}})", "更新清单里没有可用的安装包"},
      {"http address", Manifest("1.0.15", "http://127.0.0.1:1/dl/installer.deb", digest), "安装包地址必须以 https:// 开头"},
      {"missing digest", Manifest("1.0.15", DownloadURL(), ""), "更新清单缺少安装包的 sha256 校验值，已拒绝安装"},
      {"digest mismatch", Manifest("1.0.15", DownloadURL(), std::string(64, '0')), "安装包校验失败（sha256 不匹配），已删除"},
  };
  for (const auto& c : cases) {
    manifest_ = c.manifest;
    // Every case except the digest mismatch must fail before fetching; the mismatch case
    // downloads, then deletes the file.
    downloads_ = 0;
    auto r = PrepareUpdateInstall(Client(), "", DownloadDir(), "qel-amd64-installer.deb");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want_error) << c.name;
    EXPECT_FALSE(fs::exists(DownloadDir() / "qel-amd64-installer.deb")) << c.name;
    if (std::string_view(c.name) != "digest mismatch") {
      EXPECT_EQ(downloads_, 0) << c.name;
    }
  }
}

TEST_F(UpdateClientTest, DownloadsAndVerifiesTheInstaller) {
  // Spaces around the digest check that the expected value is trimmed before comparison.
  manifest_ = Manifest("1.0.15", DownloadURL(), "  " + Sha256Hex(payload_) + " ");
  auto r = PrepareUpdateInstall(Client(), "1.0.15", DownloadDir(), "qel-amd64-installer.deb");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->up_to_date);
  EXPECT_EQ(r->installer, DownloadDir() / "qel-amd64-installer.deb");
  std::ifstream in(r->installer, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), payload_);
  struct stat st{};
  ASSERT_EQ(::stat(r->installer.c_str(), &st), 0);
  // The installer is readable only by its owner (0600) and its folder is private (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(DownloadDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Already the newest: nothing to install.
  manifest_ = Manifest("1.0.14", DownloadURL(), Sha256Hex(payload_));
  r = PrepareUpdateInstall(Client(), "", DownloadDir(), "qel-amd64-installer.deb");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->up_to_date);
}

TEST_F(UpdateClientTest, DownloadFailuresLeaveNoFile) {
  const fs::path target = dir_.root() / "file.deb";
  download_status_ = 404;
  auto r = Client().DownloadFile(DownloadURL(), target, Sha256Hex(payload_));
  ASSERT_FALSE(r.has_value());
  // A non-200 status fails the download and leaves no target file behind.
  EXPECT_EQ(r.error().message(), "下载失败: HTTP 404");
  EXPECT_FALSE(fs::exists(target));

  download_status_ = 200;
  // A 3-byte cap is below the 7-byte payload; no manifest_url is needed because DownloadFile takes
  // the URL directly.
  UpdateClient small({.current_version = "1", .ca_file = server_.ca_file().string(), .max_download_bytes = 3});
  r = small.DownloadFile(DownloadURL(), target, Sha256Hex(payload_));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "下载中断: 安装包超过 3 字节");
  EXPECT_FALSE(fs::exists(target));

  std::string upper = Sha256Hex(payload_);
  // Upper-casing the hex digest checks that the comparison ignores case.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(Client().DownloadFile(DownloadURL(), target, upper).has_value());
}

TEST(UpdateDirTest, RefusesAFolderOthersCouldWrite) {
  testing::TempAppDir dir;
  const fs::path link = dir.root() / "link";
  fs::create_directories(dir.root() / "real");
  // A symlink is refused even when it points at a real directory.
  fs::create_directory_symlink(dir.root() / "real", link);
  auto r = EnsurePrivateDir(link);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), link.string() + " is not a directory");

  const fs::path open_dir = dir.root() / "open";
  fs::create_directories(open_dir);
  // An existing folder open to everyone is tightened to owner-only rather than rejected.
  fs::permissions(open_dir, fs::perms::all);
  ASSERT_TRUE(EnsurePrivateDir(open_dir).has_value());
  EXPECT_EQ(fs::status(open_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace qel::app
