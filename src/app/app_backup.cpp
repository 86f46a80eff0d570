/*
 * Backs up the application directory's "config" and "scripts" folders as ZIP archives, restores
 * them, and prunes old automatic backups. CreateAutoBackup and ExportData both give
 * WriteBackupArchive a BackupMetadata. They differ in where the archive goes, in how they react to
 * missing folders and in their error texts, which two tables pick by the failed BackupStep.
 * ImportData restores through RestoreBackupArchive and then runs every reloader, so the stores in
 * memory pick up the replaced files. Each call looks up the directory again through
 * utils::GetConfigDir.
 */
#include "app/app_backup.h"

#include <fmt/format.h>

#include "app/backup_archive.h"
#include "app/backup_rotation.h"
#include "utils/logging.h"
#include "utils/paths.h"
#include "version/version.h"

namespace qel::app {
namespace fs = std::filesystem;
namespace {

// Owner may read, write and enter; everyone else may only read and enter.
constexpr unsigned kBackupsFolderMode = 0755;

// The default filename stays empty for the open dialog, which only needs the title and the ZIP
// filter.
platform::DialogOptions ZipDialog(std::string title, std::string default_filename = {}) {
  platform::DialogOptions options;
  options.title = std::move(title);
  options.default_filename = std::move(default_filename);
  options.filters = {{"ZIP 文件", "*.zip"}};
  return options;
}

// Builds the English log line for a failed automatic backup from the step that failed and the
// error's message; a step outside the listed cases yields the bare message.
std::string AutoBackupFailureText(const BackupFailure& failure) {
  const std::string& cause = failure.cause.message();
  switch (failure.step) {
    case BackupStep::kCreateFile: return "Failed to create backup file: " + cause;
    case BackupStep::kAddConfig: return "Failed to add config directory to backup: " + cause;
    case BackupStep::kAddScripts: return "Failed to add scripts directory to backup: " + cause;
    case BackupStep::kAddMetadata: return "Failed to create metadata file: " + cause;
    case BackupStep::kClose: return "Failed to close backup file: " + cause;
  }
  return cause;
}

// The same steps as AutoBackupFailureText, but with the Chinese texts the page shows after an
// export fails.
std::string ExportFailureText(const BackupFailure& failure) {
  const std::string& cause = failure.cause.message();
  switch (failure.step) {
    case BackupStep::kCreateFile: return "无法创建 ZIP 文件：" + cause;
    case BackupStep::kAddConfig: return "打包配置目录失败：" + cause;
    case BackupStep::kAddScripts: return "打包脚本目录失败：" + cause;
    case BackupStep::kAddMetadata: return "无法创建元数据文件：" + cause;
    case BackupStep::kClose: return "无法关闭 ZIP 文件：" + cause;
  }
  return cause;
}

}  // namespace

void CreateAutoBackup(utils::SystemTime now) {
  auto app_dir = utils::GetConfigDir();
  if (!app_dir) {
    QEL_LOG("Failed to get config directory: {}", app_dir.error().message());
    return;
  }
  const fs::path backups = *app_dir / "backups";
  // The backups folder is created before the source folders are checked, so it exists even when
  // nothing gets backed up.
  if (auto r = utils::MakeDirs(backups, kBackupsFolderMode); !r) {
    QEL_LOG("Failed to create backups directory: {}", r.error().message());
    return;
  }
  std::error_code ec;
  // A folder that is known to be absent skips the backup quietly. When exists itself fails, ec is
  // set and the backup goes ahead, so WriteBackupArchive reports the real error.
  if (!fs::exists(*app_dir / "config", ec) && !ec) return;
  if (!fs::exists(*app_dir / "scripts", ec) && !ec) return;
  // backup_type "auto" is set only here; ExportData leaves that field at its default.
  const BackupMetadata metadata{.app_version = std::string(version::Version()), .backup_type = "auto", .exported_at = now};
  if (auto r = WriteBackupArchive(backups / AutoBackupFileName(now), *app_dir, metadata); !r) {
    QEL_LOG("{}", AutoBackupFailureText(r.error()));
  }
}

void CleanupOldBackups(utils::SystemTime now) {
  auto app_dir = utils::GetConfigDir();
  if (!app_dir) {
    QEL_LOG("Failed to get config directory: {}", app_dir.error().message());
    return;
  }
  // Any failure of PruneAutoBackups is logged as a failure to read the backups directory.
  if (auto r = PruneAutoBackups(*app_dir / "backups", now); !r) {
    QEL_LOG("Failed to read backups directory: {}", r.error().message());
  }
}

Result<std::string> ExportData(platform::WindowShell& shell, utils::SystemTime now) {
  auto app_dir = utils::GetConfigDir();
  if (!app_dir) return Fail("获取配置目录失败：" + app_dir.error().message());
  std::error_code ec;
  // is_directory returns false when the check fails, so an unreadable path is reported as missing.
  // Unlike the automatic backup, an export needs both folders.
  if (!fs::is_directory(*app_dir / "config", ec)) return Fail("配置目录不存在：" + (*app_dir / "config").string());
  if (!fs::is_directory(*app_dir / "scripts", ec)) return Fail("脚本目录不存在：" + (*app_dir / "scripts").string());

  auto chosen = shell.RunDialog(platform::DialogKind::kSaveFile, ZipDialog("选择保存位置", ExportFileName(now)));
  if (!chosen) return Fail("无法打开保存对话框：" + chosen.error().message());
  // An empty path means the user cancelled. It comes back as an empty success, so the page can
  // tell a cancel apart from an error.
  if (chosen->empty()) return std::string();

  const BackupMetadata metadata{.app_version = std::string(version::Version()), .exported_at = now};
  if (auto r = WriteBackupArchive(*chosen, *app_dir, metadata); !r) return Fail(ExportFailureText(r.error()));
  return *chosen;
}

Result<std::string> ImportData(platform::WindowShell& shell, const std::string& path,
                               const std::vector<StoreReloader>& reloaders) {
  // An empty path from the page means the user picks the archive in a dialog.
  std::string archive = path;
  if (archive.empty()) {
    auto chosen = shell.RunDialog(platform::DialogKind::kOpenFile, ZipDialog("选择备份 ZIP 文件"));
    if (!chosen) return Fail("无法打开文件选择对话框：" + chosen.error().message());
    if (chosen->empty()) return std::string();
    archive = *chosen;
  }
  std::error_code ec;
  if (!fs::exists(archive, ec)) return Fail("ZIP 文件不存在：" + archive);
  auto app_dir = utils::GetConfigDir();
  if (!app_dir) return Fail("获取配置目录失败：" + app_dir.error().message());

  // A failed restore returns its error unchanged, and no store is reloaded.
  const RestoreSummary summary = QEL_TRY(RestoreBackupArchive(archive, *app_dir));
  for (const auto& reloader : reloaders) {
    // A failed reload is only logged. The remaining reloaders still run, and the import still
    // reports success.
    if (auto r = reloader.reload(); !r) QEL_LOG("ImportData: failed to reload {}: {}", reloader.name, r.error().message());
  }
  return fmt::format("导入完成！\n\n📦 解压了 {} 个新文件\n🔄 替换了 {} 个已有文件\n\n⚠️ 注意：所有配置文件和脚本已被替换！",
                     summary.new_files, summary.replaced_files);
}

}  // namespace qel::app
