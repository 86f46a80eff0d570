/*
 * Decodes the update server's manifest into UpdateManifest through the FromJson overloads, which
 * ParseUpdateManifest drives before it rejects a blank version. BuildUpdateInfo then weighs that
 * manifest against the running and skipped versions to fill the UpdateInfo that ToJson hands to
 * the page. ManifestURL builds the address the manifest is fetched from.
 */
#include "app/update_manifest.h"

#include "utils/text.h"

#include "app/connection_import.h"
#include "app/semver.h"

namespace qel::app {

using utils::Json;
using utils::ObjectReader;
using utils::UnknownKeys;

// Keys this struct does not name are ignored, so the server may add fields without breaking older
// builds; Finish reports how the reads went.
Result<void> FromJson(const Json& json, UpdateFileInfo& out) {
  ObjectReader r(json, "updateFileInfo", UnknownKeys::kIgnore);
  r.Field("url", out.url).Field("size", out.size).Field("sha256", out.sha256);
  return r.Finish();
}

Result<void> FromJson(const Json& json, UpdateFileSet& out) {
  ObjectReader r(json, "updateFileSet", UnknownKeys::kIgnore);
  r.Field("installer", out.installer).Field("portable", out.portable);
  return r.Finish();
}

// "files" is keyed by platform name; BuildUpdateInfo reads only the entry for kUpdatePlatform, and
// any other entries are decoded but unused.
Result<void> FromJson(const Json& json, UpdateManifest& out) {
  ObjectReader r(json, "updateManifest", UnknownKeys::kIgnore);
  r.Field("channel", out.channel)
      .Field("version", out.version)
      .Field("releasedAt", out.released_at)
      .Field("mandatory", out.mandatory)
      .Field("minSupported", out.min_supported)
      .Field("notes", out.notes)
      .Field("files", out.files);
  return r.Finish();
}

Result<UpdateManifest> ParseUpdateManifest(std::string_view body) {
  const Json json = QEL_TRY_WRAP(utils::ParseFirstJSON(body), "解析更新信息失败");
  UpdateManifest manifest;
  QEL_TRY_WRAP(FromJson(json, manifest), "解析更新信息失败");
  // A version made only of spaces counts as missing; without this check, BuildUpdateInfo would
  // compare the running version against an empty string.
  if (utils::TrimSpace(manifest.version).empty()) return Fail("更新信息缺少版本号");
  return manifest;
}

Json ToJson(const UpdateInfo& info) {
  Json json = Json::object();
  json["current"] = info.current;
  json["latest"] = info.latest;
  json["available"] = info.available;
  json["mandatory"] = info.mandatory;
  json["notes"] = info.notes;
  json["releasedAt"] = info.released_at;
  json["downloadUrl"] = info.download_url;
  json["sha256"] = info.sha256;
  json["size"] = info.size;
  json["skipped"] = info.skipped;
  // "error" is written only when set, so the JSON of a successful check has no such key at all.
  if (!info.error.empty()) json["error"] = info.error;
  return json;
}

UpdateInfo BuildUpdateInfo(const UpdateManifest& manifest, std::string_view current_version,
                           std::string_view skipped_version) {
  UpdateInfo info;
  info.current = std::string(current_version);
  info.latest = manifest.version;
  info.mandatory = manifest.mandatory;
  info.notes = manifest.notes;
  info.released_at = manifest.released_at;
  // With the installer url empty and the portable url set, the portable file's url, size and hash
  // are offered. Without an entry for this platform, the three download fields keep their empty
  // and zero defaults.
  if (const auto it = manifest.files.find(std::string(kUpdatePlatform)); it != manifest.files.end()) {
    const UpdateFileInfo& file = it->second.installer.url.empty() ? it->second.portable : it->second.installer;
    info.download_url = file.url;
    info.size = file.size;
    info.sha256 = file.sha256;
  }
  // Manifest "1.4.0" and current "1.3.2" give true; equal versions give false.
  info.available = CompareSemver(manifest.version, current_version) > 0;
  // This can only raise the manifest's flag, never clear it: running "1.1.0" with minSupported
  // "1.2.0" makes the update mandatory even when the manifest says false.
  if (!manifest.min_supported.empty() && CompareSemver(current_version, manifest.min_supported) < 0) {
    info.mandatory = true;
  }
  // Skipping "1.5.0" also hides a manifest at "1.4.0", but a later "1.6.0" is shown again.
  if (!skipped_version.empty() && CompareSemver(skipped_version, manifest.version) >= 0) info.skipped = true;
  return info;
}

std::string ManifestURL(std::string_view server) {
  // Trailing slashes are stripped, so a server ending in "//" still yields a single slash before
  // kManifestPath.
  server = utils::TrimSpace(server);
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server) + std::string(kManifestPath);
}

}  // namespace qel::app
