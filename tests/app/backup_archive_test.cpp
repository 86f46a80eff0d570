#include "app/backup_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/backup_rotation.h"
#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Entry {
  std::string name;
  std::string content;  // ignored for names ending in "/"
};

// Writes a zip with exactly these entries, in this order, names untouched.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), 0), 0) << e.name;
      continue;
    }
    zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    ASSERT_GE(zip_file_add(z, e.name.c_str(), s, 0), 0) << e.name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> EntryNames(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  std::vector<std::string> names;
  if (z == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.push_back(zip_get_name(z, i, 0));
  zip_discard(z);
  return names;
}

// Every regular file below `dir`, relative path -> content.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Slurp(e.path());
  }
  return out;
}

class BackupArchiveTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.app_dir(); }
  void Put(const std::string& rel, const std::string& content) { dir_.WriteFile(rel, content); }
  testing::TempAppDir dir_;
};

TEST_F(BackupArchiveTest, WritesEntriesInWalkOrderWithMetadataLast) {
  Put("config/users.json", "[]");
  Put("config/keys.json", "[{\"id\":1}]");
  Put("config/sub/x.json", "x");
  Put("config/sub.json", "s");
  Put("config/keys.json.lock", "");                  // a store's lock file
  Put("config/.keys.json.tmp-1a2b", "half");         // an interrupted atomic write
  Put("scripts/deploy.sh", "echo hi");
  Put("scripts/app.lock", "a script may end in .lock");
  ASSERT_EQ(::mkfifo((app() / "config" / "pipe").c_str(), 0600), 0);  // would block a reader
  fs::create_symlink("/etc/passwd", app() / "config" / "link.json");

  const fs::path archive = app() / "out.zip";
  const auto when = std::chrono::system_clock::now();
  ASSERT_TRUE(WriteBackupArchive(archive, app(), {.app_version = "1.2.3", .backup_type = "auto", .exported_at = when}));

  EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{
                                     "config/keys.json", "config/sub/", "config/sub/x.json", "config/sub.json",
                                     "config/users.json", "scripts/app.lock", "scripts/deploy.sh",
                                     "backup_metadata.json"}));
  struct stat st{};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackupArchiveTest, MetadataHasSortedKeysAndOptionalType) {
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(EncodeBackupMetadata({.app_version = "1.0.14", .backup_type = "auto", .exported_at = when}),
            "{\n  \"app_version\": \"1.0.14\",\n  \"backup_type\": \"auto\",\n  \"exported_at\": \"2025-01-31 14:05:09\",\n"
            "  \"include\": [\n    \"config\",\n    \"scripts\"\n  ],\n  \"version\": \"1.0\"\n}");
  EXPECT_EQ(EncodeBackupMetadata({.app_version = "1", .exported_at = when}).find("backup_type"), std::string::npos);
  EXPECT_EQ(AutoBackupFileName(when), "qel_auto_backup_20250131_140509.zip");
  EXPECT_EQ(ExportFileName(when), "qel_backup_20250131_140509.zip");
}

TEST_F(BackupArchiveTest, FailedWriteLeavesNoArchive) {
  Put("config/a.json", "a");  // no scripts folder
  const fs::path archive = app() / "out.zip";
  auto r = WriteBackupArchive(archive, app(), {.app_version = "1"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, BackupStep::kAddScripts);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(BackupArchiveTest, RoundTripRestoresEveryFileIntoAFreshDirectory) {
  Put("config/ssh_connections.json", "[{\"id\":1,\"name\":\"web\"}]");
  Put("config/nested/deep/file.json", "deep");
  Put("scripts/1.sh", "#!/bin/sh\necho 1\n");
  fs::create_directories(app() / "scripts" / "empty");
  const fs::path archive = dir_.root() / "backup.zip";
  ASSERT_TRUE(WriteBackupArchive(archive, app(), {.app_version = "1"}));

  testing::TempAppDir fresh;
  fs::create_directories(fresh.app_dir());
  auto summary = RestoreBackupArchive(archive, fresh.app_dir());
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->new_files, 3);
  EXPECT_EQ(summary->replaced_files, 0);
  EXPECT_EQ(Tree(fresh.app_dir() / "config"), Tree(app() / "config"));
  EXPECT_EQ(Tree(fresh.app_dir() / "scripts"), Tree(app() / "scripts"));
  EXPECT_TRUE(fs::is_directory(fresh.app_dir() / "scripts" / "empty"));
  EXPECT_FALSE(fs::exists(fresh.app_dir() / "backup_metadata.json"));

  // The second import of the same archive replaces every file.
  summary = RestoreBackupArchive(archive, fresh.app_dir());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->new_files, 0);
  EXPECT_EQ(summary->replaced_files, 3);
  // No staging folder is left behind.
  for (const auto& e : fs::directory_iterator(fresh.app_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".import-staging")) << e.path();
  }
}

TEST_F(BackupArchiveTest, RestorablePathConfinesNames) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"config/keys.json", "config/keys.json"},
      {"config\\keys.json", "config/keys.json"},
      {"scripts\\sub\\a.sh", "scripts/sub/a.sh"},
      {"config/sub/", "config/sub"},
      {"config/", "config"},
      {"config/../../outside.txt", std::nullopt},
      {"config\\..\\..\\outside.txt", std::nullopt},
      {"config/../scripts/x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\config\\keys.json", std::nullopt},
      {"config//keys.json", std::nullopt},
      {"config/./keys.json", std::nullopt},
      {"app_settings.json", std::nullopt},
      {"secret.key", std::nullopt},
      {"configx/a", std::nullopt},
      {"C:/config/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RestorablePath(c.name), c.want) << c.name;
}

TEST_F(BackupArchiveTest, HostileArchives) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    RestoreLimits limits;
    std::string want_error;  // empty: restore succeeds
    std::map<std::string, std::string> want_files;  // below the app dir after the restore
  };
  const std::string big(4096, 'b');
  const Case cases[] = {
      {"dot-dot skipped, rest restored",
       {{"config/../../outside.txt", "x"}, {"config/a.json", "a"}, {"scripts/s.sh", "s"}},
       {},
       "",
       {{"config/a.json", "a"}, {"scripts/s.sh", "s"}}},
      {"absolute and outside names skipped",
       {{"/tmp/abs.txt", "x"}, {"app_settings.json", "{}"}, {"secret.key", "k"}, {"config/a.json", "a"},
        {"scripts/", ""}},
       {},
       "",
       {{"config/a.json", "a"}}},
      {"backslash names restored to the same places",
       {{"config\\keys.json", "k"}, {"config\\sub\\x.json", "x"}, {"scripts\\run.sh", "r"}},
       {},
       "",
       {{"config/keys.json", "k"}, {"config/sub/x.json", "x"}, {"scripts/run.sh", "r"}}},
      {"store lock files never replaced",
       {{"config/keys.json.lock", "evil"}, {"config/keys.json", "k"}, {"scripts/", ""}},
       {},
       "",
       {{"config/keys.json", "k"}}},
      {"config only",
       {{"config/a.json", "a"}, {"config/b.json", "b"}, {"backup_metadata.json", "{}"}},
       {},
       "ZIP 文件格式错误：\n  - 缺少 scripts 目录\n\nZIP 文件内容:\n  - config/a.json\n  - config/b.json\n"
       "  - backup_metadata.json\n",
       {}},
      {"neither folder",
       {{"other.txt", "o"}},
       {},
       "ZIP 文件格式错误：\n  - 缺少 config 目录\n  - 缺少 scripts 目录\n\nZIP 文件内容:\n  - other.txt\n",
       {}},
      {"huge entry refused before anything is written",
       {{"config/a.json", "a"}, {"scripts/big.sh", big}},
       {.max_entry_bytes = 1024},
       "ZIP 文件条目 scripts/big.sh 过大：4096 字节，最多允许 1024 字节",
       {}},
      {"total size capped",
       {{"config/a.json", big}, {"scripts/b.sh", big}},
       {.max_entry_bytes = 8192, .max_total_bytes = 6000},
       "ZIP 文件解压后过大：超过 6000 字节",
       {}},
      {"too many entries",
       {{"config/1", ""}, {"config/2", ""}, {"config/3", ""}, {"scripts/4", ""}},
       {.max_entries = 3},
       "ZIP 文件条目过多：4 项，最多允许 3 项",
       {}},
      {"file over folder fails whole import",
       {{"config/a.json", "a"}, {"scripts/x", "file"}, {"scripts/x/y", "under a file"}},
       {},
       "创建目录失败",
       {}},
  };
  for (const auto& c : cases) {
    testing::TempAppDir target;
    fs::create_directories(target.app_dir());
    const fs::path archive = target.root() / "in.zip";
    MakeZip(archive, c.entries);
    auto r = RestoreBackupArchive(archive, target.app_dir(), c.limits);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_TRUE(r.error().message().starts_with(c.want_error)) << c.name << ": " << r.error().message();
    }
    std::map<std::string, std::string> files = Tree(target.app_dir());
    EXPECT_EQ(files, c.want_files) << c.name;
    EXPECT_FALSE(fs::exists(target.root() / "outside.txt")) << c.name;
  }
}

TEST_F(BackupArchiveTest, NotAZipIsReported) {
  const fs::path bogus = dir_.root() / "bogus.zip";
  std::ofstream(bogus) << "not a zip";
  auto r = RestoreBackupArchive(bogus, app());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "无法打开 ZIP 文件：Not a zip archive");
}

TEST(BackupRotationTest, KeepsThirtyNewestYoungerThanAWeek) {
  const auto now = std::chrono::system_clock::now();
  std::vector<BackupInfo> backups;
  for (int i = 0; i < 35; ++i) backups.push_back({"b" + std::to_string(i), now - std::chrono::hours(i)});
  backups.push_back({"old", now - std::chrono::hours(24 * 8)});
  auto doomed = BackupsToPrune(backups, now);
  std::sort(doomed.begin(), doomed.end());
  EXPECT_EQ(doomed, (std::vector<fs::path>{"b30", "b31", "b32", "b33", "b34", "old"}));

  EXPECT_EQ(BackupsToPrune({{"a", now - std::chrono::hours(24 * 8)}}, now), (std::vector<fs::path>{"a"}));
  EXPECT_TRUE(BackupsToPrune({{"a", now - std::chrono::hours(24 * 6)}}, now).empty());
}

TEST(BackupRotationTest, PruneTouchesOnlyAutomaticBackups) {
  testing::TempAppDir dir;
  const fs::path backups = dir.app_dir() / "backups";
  fs::create_directories(backups);
  const auto now = std::chrono::system_clock::now();
  auto touch = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(backups / name) << "z";
    fs::last_write_time(backups / name, fs::file_time_type::clock::now() - age);
  };
  touch("qel_auto_backup_old.zip", std::chrono::hours(24 * 9));
  touch("qel_backup_20200101_000000.zip", std::chrono::hours(24 * 9));  // an export
  touch("notes.txt", std::chrono::hours(24 * 9));
  touch("qel_auto_backup_new.zip", std::chrono::hours(1));
  ASSERT_TRUE(PruneAutoBackups(backups, now));
  EXPECT_FALSE(fs::exists(backups / "qel_auto_backup_old.zip"));
  EXPECT_TRUE(fs::exists(backups / "qel_backup_20200101_000000.zip"));
  EXPECT_TRUE(fs::exists(backups / "notes.txt"));
  EXPECT_TRUE(fs::exists(backups / "qel_auto_backup_new.zip"));
  EXPECT_TRUE(PruneAutoBackups(dir.app_dir() / "missing", now));
}

}  // namespace
}  // namespace qel::app
