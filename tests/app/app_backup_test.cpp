// Export and import through the window shell, with the real stores.
#include "app/app_backup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/app_import.h"
#include "app/backup_rotation.h"
#include "platform/headless_shell.h"
#include "sshmanager/ssh_manager.h"
#include "testsupport/temp_app_dir.h"

namespace qel::app {
namespace {

namespace fs = std::filesystem;

// Returns everything the command printed to stdout. The exit status is ignored, and a pipe that
// fails to open gives an empty string.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// Maps each regular file, by its path relative to dir, to its full bytes, so two trees compare
// with one equality check.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[fs::relative(e.path(), dir).string()] = ss.str();
  }
  return out;
}

// All three stores are opened on the application directory the test has set up; connections comes
// last because its Open takes the user and key stores.
struct Stores {
  std::unique_ptr<usermanager::UserManager> users;
  std::unique_ptr<keymanager::KeyManager> keys;
  std::unique_ptr<sshmanager::SSHManager> connections;

  static Stores Open() {
    Stores s;
    s.users = QEL_MUST(usermanager::UserManager::Open());
    s.keys = QEL_MUST(keymanager::KeyManager::Open());
    s.connections = QEL_MUST(sshmanager::SSHManager::Open(*s.users, *s.keys));
    return s;
  }
  // The callbacks capture this, so the Stores value must stay where it is while the reloaders are
  // in use.
  std::vector<StoreReloader> Reloaders() {
    return {{"keys", [this] { return keys->Reload(); }},
            {"users", [this] { return users->Reload(); }},
            {"connections", [this] { return connections->Reload(); }}};
  }
};

TEST(AppBackupTest, ExportListsWithUnzipAndImportsIntoAFreshDirectory) {
  testing::TempAppDir source;
  Stores stores = Stores::Open();
  // Two connections with passwords and a sudo password give the export stored secrets that must
  // survive the round trip.
  ASSERT_TRUE(ImportSSHConnectionsFromCSV(*stores.connections,
                                          "name,host,port,username,password,private_key,sudo_password\n"
                                          "web,10.0.0.1,22,root,pw1,,sudo1\ndb,10.0.0.2,2222,admin,pw2,,\n"));
  source.WriteFile("scripts/backup.sh", "#!/bin/sh\ntar czf /tmp/x.tgz /etc\n");
  const fs::path archive = source.root() / "export.zip";

  // The queued answer makes the save dialog return the archive path, so ExportData writes there
  // without user input and returns that path.
  platform::HeadlessShell save([] {});
  ASSERT_TRUE(save.QueueDialogAnswer(utils::Json{{"kind", "saveFile"}, {"path", archive.string()}}));
  auto exported = ExportData(save, std::chrono::system_clock::now());
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_EQ(*exported, archive.string());

  const std::string listing = RunCommand("unzip -l " + archive.string());
  for (const char* name : {"config/ssh_connections.json", "config/ssh_groups.json", "scripts/backup.sh",
                           "backup_metadata.json"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << " missing from:\n" << listing;
  }
  // Lock files beside the store files must not be archived.
  EXPECT_EQ(listing.find(".lock"), std::string::npos) << listing;
  EXPECT_NE(RunCommand("unzip -p " + archive.string() + " backup_metadata.json").find("\"include\""), std::string::npos);

  const auto source_config = Tree(source.config_dir());
  const auto source_scripts = Tree(source.app_dir() / "scripts");
  // The key is read before the second TempAppDir exists so it can be copied in; the restored
  // stores must read the same secrets.
  const std::string secret_key = source.ReadFile("secret.key");
  const auto source_connections = stores.connections->GetAllConnections();

  // A fresh application directory of the same user (same secret key).
  testing::TempAppDir fresh;
  fresh.WriteFile("secret.key", secret_key);
  fs::permissions(fresh.app_dir() / "secret.key", fs::perms::owner_read | fs::perms::owner_write);
  // Opened after fresh, so these stores start on the new, empty directory.
  Stores restored = Stores::Open();
  platform::HeadlessShell open([] {});
  ASSERT_TRUE(open.QueueDialogAnswer(utils::Json{{"kind", "openFile"}, {"path", archive.string()}}));
  // An empty path makes ImportData ask the open dialog; the reloaders make the restored stores
  // reread the files it unpacked.
  auto message = ImportData(open, "", restored.Reloaders());
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_TRUE(message->starts_with("导入完成！\n\n📦 解压了 ")) << *message;
  EXPECT_TRUE(message->ends_with("个已有文件\n\n⚠️ 注意：所有配置文件和脚本已被替换！")) << *message;

  // Lock files are dropped from both trees before comparing, since the archive carries none.
  auto without_locks = [](std::map<std::string, std::string> tree) {
    std::erase_if(tree, [](const auto& kv) { return kv.first.ends_with(".lock"); });
    return tree;
  };
  EXPECT_EQ(without_locks(Tree(fresh.config_dir())), without_locks(source_config));
  EXPECT_EQ(Tree(fresh.app_dir() / "scripts"), source_scripts);
  // The reloaded store holds the same records, secrets included.
  EXPECT_EQ(restored.connections->GetAllConnections(), source_connections);
}

TEST(AppBackupTest, CancelledDialogsAndMissingArchive) {
  testing::TempAppDir dir;
  fs::create_directories(dir.config_dir());
  fs::create_directories(dir.app_dir() / "scripts");
  platform::HeadlessShell cancelling([] {});  // an empty queue cancels every dialog
  // A cancelled dialog is a success with an empty string, not an error; value_or("x") tells the
  // two apart.
  EXPECT_EQ(ExportData(cancelling, std::chrono::system_clock::now()).value_or("x"), "");
  EXPECT_EQ(ImportData(cancelling, "", {}).value_or("x"), "");
  auto missing = ImportData(cancelling, (dir.root() / "nope.zip").string(), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "ZIP 文件不存在：" + (dir.root() / "nope.zip").string());

  // The missing scripts folder is reported although the shell would cancel the dialog, so the
  // check runs before the dialog; a cancel first would have given an empty success.
  fs::remove_all(dir.app_dir() / "scripts");
  auto no_scripts = ExportData(cancelling, std::chrono::system_clock::now());
  ASSERT_FALSE(no_scripts.has_value());
  EXPECT_EQ(no_scripts.error().message(), "脚本目录不存在：" + (dir.app_dir() / "scripts").string());
}

TEST(AppBackupTest, AutomaticBackupIsPrivateAndPruned) {
  testing::TempAppDir dir;
  dir.WriteFile("config/keys.json", "[]");
  fs::create_directories(dir.app_dir() / "scripts");
  const fs::path backups = dir.app_dir() / "backups";
  fs::create_directories(backups);
  // There are 35 placeholder archives, aged 1 to 35 hours. After the new backup is written and
  // cleanup runs, 30 files remain, and the new one is among them.
  for (int i = 0; i < 35; ++i) {
    const fs::path old = backups / ("qel_auto_backup_2026010" + std::to_string(i) + ".zip");
    std::ofstream(old) << "z";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(i + 1));
  }
  const auto now = std::chrono::system_clock::now();
  CreateAutoBackup(now);
  CleanupOldBackups(now);
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(backups)) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 30u);
  const fs::path written = backups / AutoBackupFileName(now);
  ASSERT_TRUE(fs::exists(written));
  // Masks off everything but permission bits; the backup must be owner read and write only.
  EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(RunCommand("unzip -p " + written.string() + " backup_metadata.json").find("\"backup_type\": \"auto\""),
            std::string::npos);
}

}  // namespace
}  // namespace qel::app
