/*
 * Resolves the per-user application directory from environment variables or the password database,
 * and creates it and its subfolders. Each Get call recomputes the path and runs MakeDirs, which
 * makes every missing component and then checks that the result is a directory. Only the final
 * application directory is made 0700.
 */
#include "utils/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qel::utils {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kPrivateDirMode = 0700;  // the whole application directory is the user's alone
constexpr unsigned kFolderMode = 0755;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<fs::path> HomeDir() {
  // HOME wins even when it differs from the password entry; the password database is used only
  // when HOME is unset or empty.
  if (auto home = Env("HOME"); !home.empty()) return fs::path(home);
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  int rc = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found);
  if (found == nullptr) {
    // When no entry exists, getpwuid_r returns 0, so ENOENT is reported to give the message an
    // errno.
    return Fail(Error::FromErrno("failed to get user", rc != 0 ? rc : ENOENT));
  }
  return fs::path(pw.pw_dir);
}

Result<fs::path> Subfolder(const char* name, std::string_view failure) {
  fs::path dir = QEL_TRY(GetConfigDir()) / name;
  QEL_TRY_WRAP(MakeDirs(dir, kFolderMode), failure);
  return dir;
}

}  // namespace

Result<void> MakeDirs(const fs::path& dir, unsigned mode) {
  std::string path = dir.string();
  if (path.empty()) return Fail(Error::FromErrno("mkdir", ENOENT));
  // Walk the components, creating each missing one.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    // EEXIST is accepted for every prefix, so the stat below is what catches a plain file standing
    // in the way.
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno("mkdir " + prefix, errno));
    }
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::FromErrno("stat " + path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::FromErrno("mkdir " + path, ENOTDIR));
  return {};
}

Result<fs::path> ConfigDirPath() {
  fs::path base;
  if (auto local = Env("LOCALAPPDATA"); !local.empty()) {
    base = local;
  } else if (auto xdg = Env("XDG_DATA_HOME"); !xdg.empty()) {
    base = xdg;
  } else {
    base = QEL_TRY(HomeDir()) / ".local" / "share";
  }
  return base / "qel";
}

Result<fs::path> GetConfigDir() {
  fs::path dir = QEL_TRY(ConfigDirPath());
  QEL_TRY_WRAP(MakeDirs(dir.parent_path(), kFolderMode), "failed to create config directory");
  // Plain mkdir applies the private mode only when it creates the directory; an existing one keeps
  // its mode.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    return Fail(Error::Wrap("failed to create config directory", Error::FromErrno("mkdir " + dir.string(), errno)));
  }
  return dir;
}

Result<fs::path> GetLogDir() { return Subfolder("log", "failed to create log directory"); }
Result<fs::path> GetDataDir() { return Subfolder("config", "failed to create data directory"); }
Result<fs::path> GetAIAssistDir() { return Subfolder("aiassist", "failed to create AI assist directory"); }
Result<fs::path> GetScriptsDir() { return Subfolder("scripts", "failed to create scripts directory"); }

}  // namespace qel::utils
