/*
 * Turns an OpenSSH client configuration into connections. ParseSSHConfig splits the text into Host
 * blocks, and ImportSSHConfig maps each block to a NewConnection and hands it to the caller's
 * `create`. Along the way it reads the block's identity file through ReadRegularFile after
 * ExpandHome, which relies on HomeDir. Counters and per-block notes become the summary text.
 */
#include "app/ssh_config_import.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "utils/text.h"
#include "utils/unique_fd.h"
#include "utils/logging.h"

namespace qel::app {
namespace {

// At most this many notes appear in the summary; the rest are only logged.
constexpr size_t kListedDetails = 10;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string ExpandHome(const std::string& path) {
  // Only the "~/" form is expanded. "~" alone and "~user/..." come back unchanged, as does every
  // path when no home folder is known.
  if (!path.starts_with("~/")) return path;
  const auto home = HomeDir();
  if (!home) return path;
  return (*home / path.substr(2)).string();
}

}  // namespace

std::optional<std::filesystem::path> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  // A passwd entry that does not fit the 4096-byte buffer makes getpwuid_r fail, which ends in
  // nullopt.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::vector<SSHHostBlock> ParseSSHConfig(std::string_view text) {
  std::vector<SSHHostBlock> blocks;
  std::optional<SSHHostBlock> current;
  size_t start = 0;
  // The `<=` lets a last line without a line feed be read, and setting start to size + 1 ends the
  // loop. Empty text runs one pass over an empty line.
  while (start <= text.size()) {
    const auto newline = text.find('\n', start);
    const auto line = utils::TrimSpace(text.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                       : newline - start));
    start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    // Only whole-line comments are skipped; a trailing "# ..." stays part of the value.
    if (line.empty() || line.starts_with('#')) continue;

    auto cut = line.find_first_of(" \t");
    if (cut == std::string_view::npos) cut = line.find('=');
    if (cut == std::string_view::npos) continue;
    const std::string keyword = Lower(utils::TrimSpace(line.substr(0, cut)));
    const std::string value(utils::TrimSpace(line.substr(cut + 1)));

    if (keyword == "host") {
      if (current) blocks.push_back(std::move(*current));
      current = SSHHostBlock{.alias = value};
      continue;
    }
    // Keywords before the first Host have no block to land in. Within a block, a repeated keyword
    // overwrites the earlier value.
    if (!current) continue;
    if (keyword == "port") {
      if (const auto port = ParsePort(value)) current->port = *port;
    } else if (keyword == "user") {
      current->user = value;
    } else if (keyword == "hostname") {
      current->hostname = value;
    } else if (keyword == "identityfile") {
      current->identity_file = value;
    }
  }
  if (current) blocks.push_back(std::move(*current));
  return blocks;
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. The checks run on the
  // opened descriptor so the file cannot be swapped between check and read.
  const utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return Fail(Error::FromErrno("open " + path.string(), errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat " + path.string(), errno));
  // fstat describes the opened target, so a link to a regular file passes, while a FIFO, device or
  // directory is refused.
  if (!S_ISREG(st.st_mode)) return Fail(path.string() + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Fail(path.string() + " is too large");
  std::string content;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno("read " + path.string(), errno));
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    // The limit is checked again while reading, because the file may grow after fstat or hold more
    // than st_size reported.
    if (content.size() > max_bytes) return Fail(path.string() + " is too large");
  }
  return content;
}

std::string ImportSSHConfig(std::string_view text, const std::vector<std::string>& existing_names,
                            const CreateConnectionFn& create) {
  std::set<std::string> names(existing_names.begin(), existing_names.end());
  int imported = 0;
  int skipped = 0;
  int unreadable_keys = 0;
  int errors = 0;
  std::vector<std::string> details;
  auto note = [&](std::string message) {
    QEL_LOG("SSH config import: {}", message);
    details.push_back(std::move(message));
  };

  for (const SSHHostBlock& block : ParseSSHConfig(text)) {
    if (block.alias.find('*') != std::string::npos) continue;
    NewConnection c;
    c.name = block.alias;
    c.host = block.hostname.empty() ? block.alias : block.hostname;
    c.port = block.port;
    c.username = block.user;
    // This check runs before the existing-name check, so a block without User counts as an error
    // even when its name already exists.
    if (c.username.empty() || c.host.empty()) {
      ++errors;
      note(fmt::format("Host {}：缺少 HostName 或 User，跳过", block.alias));
      continue;
    }
    if (names.contains(c.name)) {
      ++skipped;
      continue;
    }
    // "existing" stays when there is no IdentityFile or when it cannot be read. An unreadable key
    // adds a note and a count, but not an error.
    c.auth_method = "existing";
    if (!block.identity_file.empty()) {
      if (auto key = ReadRegularFile(ExpandHome(block.identity_file))) {
        c.auth_method = "key";
        c.private_key = std::move(*key);
      } else {
        ++unreadable_keys;
        QEL_LOG("SSH config import: Host {}: {}", block.alias, key.error().message());
        note(fmt::format("Host {}：无法读取密钥文件 {}，将以未配置认证方式导入", block.alias, block.identity_file));
      }
    }
    if (auto created = create(c); !created) {
      ++errors;
      note(fmt::format("Host {}：{}", block.alias, created.error().message()));
      continue;
    }
    // Only a successful creation reserves the name, so a later block with the same alias is tried
    // again after a failure.
    names.insert(c.name);
    ++imported;
  }

  std::string summary = fmt::format("导入完成！成功导入 {} 项，跳过 {} 项已存在的配置", imported, skipped);
  if (unreadable_keys > 0) summary += fmt::format("，{} 项密钥文件不可读", unreadable_keys);
  if (errors > 0) summary += fmt::format("，{} 项错误", errors);
  if (!details.empty()) {
    summary += "\n\n详情：\n";
    // With 12 notes, the first 10 are listed and the ellipsis line follows.
    for (size_t i = 0; i < details.size() && i < kListedDetails; ++i) summary += "- " + details[i] + "\n";
    if (details.size() > kListedDetails) summary += "...（更多请查看日志）\n";
  }
  return summary;
}

}  // namespace qel::app
