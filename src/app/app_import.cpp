/*
 * Connects the page's connection imports and file-saving bindings to the connection store and to
 * the shell's save dialog. Both imports give the parsers the names already stored and a function
 * that passes each parsed NewConnection on to CreateConnectionWithAuth. The save functions write
 * through WriteFileAtomic with mode 0644. They return the chosen path, or "" when the dialog was
 * cancelled.
 */
#include "app/app_import.h"

#include "app/csv_import.h"
#include "app/ssh_config_import.h"
#include "utils/files.h"

namespace qel::app {
namespace {

// Owner may read and write; others may only read.
constexpr mode_t kSavedFileMode = 0644;

// The names are taken once, before the import starts, so connections the import itself creates are
// not in this list.
std::vector<std::string> StoredNames(const sshmanager::SSHManager& store) {
  std::vector<std::string> names;
  for (const auto& c : store.GetAllConnections()) names.push_back(c.Name);
  return names;
}

// The lambda holds the store by reference, so it must not be called after the store is gone. Both
// importers use it only within their own call.
CreateConnectionFn CreateIn(sshmanager::SSHManager& store) {
  return [&store](const NewConnection& c) -> Result<void> {
    // The store takes the jump host ids as a vector of int64_t; the parsed list is copied into one
    // element by element.
    const std::vector<int64_t> jump_hosts(c.jump_host_ids.begin(), c.jump_host_ids.end());
    // Any error from the store goes back to the importer unchanged; success becomes an empty
    // Result.
    QEL_TRY(store.CreateConnectionWithAuth(c.name, c.host, c.port, c.user_id, c.username, c.status, jump_hosts,
                                           c.sudo_password, c.auth_method, c.password, c.private_key, c.group));
    return {};
  };
}

platform::DialogOptions SaveDialog(std::string title, std::string default_filename, platform::FileFilter filter) {
  platform::DialogOptions options;
  options.title = std::move(title);
  options.default_filename = std::move(default_filename);
  options.filters = {std::move(filter)};
  return options;
}

}  // namespace

Result<std::string> ImportSSHConnectionsFromCSV(sshmanager::SSHManager& store, const std::string& text) {
  return ImportConnectionsFromCsv(text, StoredNames(store), CreateIn(store));
}

std::string ImportSSHConfigFile(sshmanager::SSHManager& store, const std::string& text) {
  return ImportSSHConfig(text, StoredNames(store), CreateIn(store));
}

Result<std::map<std::string, std::string>> ReadLocalSSHConfig() {
  const auto home = HomeDir();
  if (!home) return Fail("无法获取用户主目录: no home directory");
  const std::filesystem::path path = *home / ".ssh" / "config";
  std::error_code ec;
  // exists returns false when the check itself fails, so an unreadable path also gets the "not
  // found" text.
  if (!std::filesystem::exists(path, ec)) return Fail("未找到 SSH config 文件: " + path.string());
  auto content = ReadRegularFile(path);
  if (!content) return Fail("读取失败: " + content.error().message());
  return std::map<std::string, std::string>{{"path", path.string()}, {"content", std::move(*content)}};
}

Result<std::string> DownloadCSVTemplate(platform::WindowShell& shell) {
  auto chosen = shell.RunDialog(platform::DialogKind::kSaveFile,
                                SaveDialog("选择保存位置", "ssh_connections_template.csv", {"CSV 文件", "*.csv"}));
  if (!chosen) return Fail("failed to show save dialog: " + chosen.error().message());
  if (chosen->empty()) return std::string();
  // The byte order mark goes first, then the built-in template. SaveCSVTemplateToFile puts the
  // same prefix before the page's text.
  const std::string content = std::string(kUtf8Bom) + std::string(CsvTemplateText());
  if (auto r = utils::WriteFileAtomic(*chosen, content, kSavedFileMode); !r) {
    return Fail("failed to write file: " + r.error().message());
  }
  return *chosen;
}

Result<void> SaveCSVTemplateToFile(const std::string& path, const std::string& text) {
  // The page never sends a relative path; one would land wherever the process
  // happens to run.
  if (!std::filesystem::path(path).is_absolute()) return Fail("failed to write file: not an absolute path: " + path);
  // This function opens no dialog; the page has already chosen the path, and the file gets the
  // same mode as the other saved files.
  if (auto r = utils::WriteFileAtomic(path, std::string(kUtf8Bom) + text, kSavedFileMode); !r) {
    return Fail("failed to write file: " + r.error().message());
  }
  return {};
}

Result<std::string> ExportFile(platform::WindowShell& shell, const std::string& default_name,
                               const std::string& text, const std::string& filter_name,
                               const std::string& filter_pattern) {
  auto chosen =
      shell.RunDialog(platform::DialogKind::kSaveFile, SaveDialog("导出文件", default_name, {filter_name, filter_pattern}));
  if (!chosen) return Fail("保存对话框错误: " + chosen.error().message());
  if (chosen->empty()) return std::string();
  // Unlike the CSV saves, the text is written without a byte order mark.
  if (auto r = utils::WriteFileAtomic(*chosen, text, kSavedFileMode); !r) {
    return Fail("写入文件失败: " + r.error().message());
  }
  return *chosen;
}

}  // namespace qel::app
