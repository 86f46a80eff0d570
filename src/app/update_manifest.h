// The update server's manifest and what a check makes of it for the page.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::app {

// The manifest's platform key for this build.
inline constexpr std::string_view kUpdatePlatform = "linux-amd64";
// The manifest lives at this path below the configured update server.
inline constexpr std::string_view kManifestPath = "/qel/stable.json";
// Only this much of a manifest response is read; a manifest is a few hundred bytes.
inline constexpr size_t kMaxManifestBytes = 1 << 20;

struct UpdateFileInfo {
  std::string url;
  int64_t size = 0;
  std::string sha256;  // hexadecimal SHA-256 of the file
};

struct UpdateFileSet {
  UpdateFileInfo installer;
  UpdateFileInfo portable;
};

struct UpdateManifest {
  std::string channel;
  std::string version;
  std::string released_at;
  bool mandatory = false;
  std::string min_supported;
  std::string notes;
  std::map<std::string, UpdateFileSet> files;
};

Result<void> FromJson(const utils::Json& json, UpdateFileInfo& out);
Result<void> FromJson(const utils::Json& json, UpdateFileSet& out);
Result<void> FromJson(const utils::Json& json, UpdateManifest& out);

// Decodes a manifest body: the first JSON value, unknown keys ignored. Errors:
// "解析更新信息失败: <cause>", and "更新信息缺少版本号" for a blank version.
Result<UpdateManifest> ParseUpdateManifest(std::string_view body);

// The result of one check, as the page reads it.
struct UpdateInfo {
  std::string current;
  std::string latest;
  bool available = false;
  bool mandatory = false;
  std::string notes;
  std::string released_at;
  std::string download_url;
  std::string sha256;
  int64_t size = 0;
  bool skipped = false;
  std::string error;  // why the check failed; left out of the JSON when empty
};

utils::Json ToJson(const UpdateInfo& info);

// Compares the manifest with the running version and the version the user
// chose to skip: newer means available; a running version below
// "minSupported" makes the update mandatory; skipping a version also skips
// every older one. The installer of this platform is offered, else its
// portable file.
UpdateInfo BuildUpdateInfo(const UpdateManifest& manifest, std::string_view current_version,
                           std::string_view skipped_version);

// "<server>/qel/stable.json" for a server address such as "https://updates.example.com".
std::string ManifestURL(std::string_view server);

}  // namespace qel::app
