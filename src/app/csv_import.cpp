#include "app/csv_import.h"

#include <set>

#include <fmt/format.h>

#include "app/csv_reader.h"
#include "utils/text.h"
#include "utils/logging.h"

namespace qel::app {
namespace {

enum Column { kName, kHost, kPort, kUsername, kPassword, kPrivateKey, kSudoPassword };
constexpr size_t kRequiredFields = 6;
// Each error list shows this many lines plus one before pointing at the log.
constexpr size_t kListedErrors = 10;

void AppendErrorList(std::string& out, const std::vector<std::string>& errors, std::string_view more_line) {
  for (size_t i = 0; i < errors.size(); ++i) {
    out += "- " + errors[i] + "\n";
    if (i == kListedErrors) {
      out += more_line;
      out += "\n";
      break;
    }
  }
}

}  // namespace

std::string_view CsvTemplateText() {
  return "name,host,port,username,password,private_key,sudo_password\n"
         "服务器 1,192.168.1.100,22,root,zebra7quilt,,\n"
         "服务器 2,192.168.1.101,22,admin,,\"-----BEGIN RSA PRIVATE KEY-----\n"
         "MIIEpAIBAAKCAQEA...\n"
         "-----END RSA PRIVATE KEY-----\",\n"
         "服务器 3,10.0.0.50,2222,user,fig_lantern,,mole_cabinet4567\n";
}

Result<std::string> ImportConnectionsFromCsv(std::string_view text,
                                             const std::vector<std::string>& existing_names,
                                             const CreateConnectionFn& create) {
  const auto records = QEL_TRY(ReadCsv(text));
  if (records.size() < 2) return Fail("CSV 文件格式错误：缺少数据行");

  // Only names stored before the import count as "already there": a name repeated
  // inside the file reaches the store, which refuses the second one.
  const std::set<std::string> existing(existing_names.begin(), existing_names.end());
  int imported = 0;
  int skipped = 0;
  std::vector<std::string> auth_errors;
  std::vector<std::string> row_errors;
  auto row_error = [&](std::vector<std::string>& list, std::string message) {
    QEL_LOG("CSV import: {}", message);
    list.push_back(std::move(message));
  };

  for (size_t index = 1; index < records.size(); ++index) {
    const CsvRecord& record = records[index];
    const size_t row = index + 1;
    if (record.blank) continue;
    if (record.fields.size() < kRequiredFields) {
      row_error(row_errors, fmt::format("第 {} 行：字段数量不足", row));
      continue;
    }
    auto field = [&](size_t column) {
      return column < record.fields.size() ? std::string(utils::TrimSpace(record.fields[column])) : std::string();
    };
    NewConnection c;
    c.name = field(kName);
    c.host = field(kHost);
    c.username = field(kUsername);
    c.password = field(kPassword);
    c.private_key = field(kPrivateKey);
    c.sudo_password = field(kSudoPassword);
    if (c.name.empty() || c.host.empty() || c.username.empty()) {
      row_error(row_errors, fmt::format("第 {} 行：缺少必填字段 (name, host, username)", row));
      continue;
    }
    if (const std::string port = field(kPort); !port.empty()) {
      const auto parsed = ParsePort(port);
      if (!parsed) {
        row_error(row_errors, fmt::format("第 {} 行：端口号格式错误 '{}'", row, port));
        continue;
      }
      c.port = *parsed;
    }
    if (c.password.empty() && c.private_key.empty()) {
      row_error(auth_errors,
                fmt::format("第 {} 行：{} - 缺少认证信息 (password 和 private_key 不能同时为空)", row, c.name));
      continue;
    }
    if (existing.contains(c.name)) {
      ++skipped;
      continue;
    }
    c.auth_method = c.private_key.empty() ? "password" : "key";
    if (auto created = create(c); !created) {
      row_error(row_errors, fmt::format("第 {} 行：创建连接失败 - {}", row, created.error().message()));
      continue;
    }
    ++imported;
  }

  std::string summary = fmt::format("导入完成！成功导入 {} 项，跳过 {} 项已存在的配置", imported, skipped);
  if (!auth_errors.empty()) summary += fmt::format("，{} 项因缺少认证信息失败", auth_errors.size());
  if (!row_errors.empty()) summary += fmt::format("，{} 项其他错误", row_errors.size());
  if (!auth_errors.empty() || !row_errors.empty()) {
    summary += "\n\n错误详情:\n";
    AppendErrorList(summary, auth_errors, "... (更多认证错误请查看日志)");
    AppendErrorList(summary, row_errors, "... (更多错误信息请查看日志)");
  }
  return summary;
}

}  // namespace qel::app
