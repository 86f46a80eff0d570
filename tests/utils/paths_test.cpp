/*
 * Checks the application directory helpers: how the base folder is found from the environment,
 * that it and its subfolders are created private and on demand, that a file in a subfolder's place
 * is an error, and that ConfigDirPath only computes the path.
 */
#include "utils/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/temp_app_dir.h"

namespace qel::utils {
namespace {

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The set-id and sticky bits are kept too, so 0700 also proves none of them is set.
  return st.st_mode & 07777;
}

TEST(AppDirectory, FollowsLocalAppDataAndIsPrivate) {
  testing::TempAppDir tmp;
  auto dir = GetConfigDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.app_dir());
  EXPECT_EQ(ModeOf(*dir), 0700u);
  EXPECT_EQ(*GetDataDir(), tmp.app_dir() / "config");
  EXPECT_EQ(*GetLogDir(), tmp.app_dir() / "log");
  EXPECT_EQ(*GetAIAssistDir(), tmp.app_dir() / "aiassist");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.app_dir() / "config"));
}

// With LOCALAPPDATA empty, XDG_DATA_HOME decides; without it, HOME plus .local/share is used, each
// with "qel" appended.
TEST(AppDirectory, FallsBackToXdgThenHome) {
  testing::TempAppDir tmp;  // restores LOCALAPPDATA afterwards
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("XDG_DATA_HOME", (tmp.root() / "xdg").c_str(), 1);
  EXPECT_EQ(*GetConfigDir(), tmp.root() / "xdg" / "qel");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", (tmp.root() / "home").c_str(), 1);
  EXPECT_EQ(*GetConfigDir(), tmp.root() / "home" / ".local" / "share" / "qel");
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(AppDirectory, RemovedFolderComesBack) {
  testing::TempAppDir tmp;
  auto data = *GetDataDir();
  // Deleting the folder after creation shows the next Get call creates it again.
  std::filesystem::remove_all(data);
  EXPECT_TRUE(GetDataDir());
  EXPECT_TRUE(std::filesystem::is_directory(data));
}

TEST(AppDirectory, FileInTheWayIsAnError) {
  testing::TempAppDir tmp;
  ASSERT_TRUE(GetConfigDir());
  // A plain file named "config" makes creating the data directory fail with a prefixed message.
  tmp.WriteFile("config", "not a folder");
  auto r = GetDataDir();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to create data directory: ")) << r.error().message();
}

TEST(AppDirectory, ConfigDirPathCreatesNothing) {
  testing::TempAppDir dir;
  auto path = ConfigDirPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.app_dir());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(*GetConfigDir(), *path);
}

}  // namespace
}  // namespace qel::utils
