// Talking to the update server: the manifest and the verified download.
//
// HTTPS only, with the peer's certificate and host name verified; redirects are
// followed only to HTTPS addresses. Each call is independent and blocking;
// instances are immutable and may be shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/update_manifest.h"
#include "utils/error.h"

namespace qel::app {

struct UpdateClientOptions {
  std::string manifest_url{};     // used when a call names no address
  std::string current_version{};  // the running program's version; sent as "qel-updater/<version>"
  std::string ca_file{};          // PEM bundle of trusted CAs; empty = the system's trust store
  std::chrono::milliseconds manifest_timeout{8'000};
  std::chrono::milliseconds download_timeout{1'800'000};
  uint64_t max_download_bytes = uint64_t{1} << 30;  // an installer is far smaller
};

class UpdateClient {
 public:
  explicit UpdateClient(UpdateClientOptions options);

  const UpdateClientOptions& options() const { return options_; }

  // GETs the manifest (the configured one when `url` is blank) and decodes at
  // most its first 1 MiB. Errors: "无法连接更新服务器: <cause>",
  // "更新服务器返回 HTTP <status>", and those of ParseUpdateManifest.
  Result<UpdateManifest> FetchManifest(std::string_view url = {}) const;

  // One check against the manifest; never fails: a failure is put in `error`.
  UpdateInfo Check(std::string_view skipped_version) const;

  // Downloads `url` into `path`, created exclusively (mode 0600) after removing
  // whatever was there, and compares its SHA-256 with `sha256` (any letter
  // case). On every failure the file is removed. Errors: "下载失败: <cause>",
  // "下载失败: HTTP <status>", "下载中断: <cause>",
  // "安装包校验失败（sha256 不匹配），已删除".
  Result<void> DownloadFile(std::string_view url, const std::filesystem::path& path, std::string_view sha256) const;

 private:
  UpdateClientOptions options_;
};

// The per-user download folder in the system's temporary folder: "qel-update-<uid>".
std::filesystem::path DefaultUpdateDir();

// Creates `dir` with mode 0700. An existing one must be a real folder (not a
// link) owned by this user and closed to others, so nobody else can plant or
// swap the file that is about to be installed.
Result<void> EnsurePrivateDir(const std::filesystem::path& dir);

// The outcome of preparing an install: either nothing newer exists, or the
// verified installer waits at `installer`.
struct PreparedUpdate {
  bool up_to_date = false;
  std::filesystem::path installer{};
};

// Checks again, refuses what cannot be verified (no address, an address that
// is not https://, no digest), makes `download_dir` private (EnsurePrivateDir)
// and downloads the installer into it under `file_name`. A skipped version is still installed when asked for.
Result<PreparedUpdate> PrepareUpdateInstall(const UpdateClient& client, std::string_view skipped_version,
                                            const std::filesystem::path& download_dir, std::string_view file_name);

}  // namespace qel::app
