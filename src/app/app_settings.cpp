/*
 * Reads, completes and writes the settings JSON file in the config directory. Decoding runs
 * through the FromJson overloads, which ignore unknown keys. ApplySettingsDefaults then fills
 * zero, empty or out-of-range values and raises the version, and EncodeAppSettings writes the
 * indented form with the current version. LoadAppSettings falls back to defaults on any failure.
 * UpdateAppSettings holds an exclusive lock file while it reads, applies the caller's change and
 * saves atomically, and it moves an unparsable file aside first. LoadMultiInstanceSetting reads
 * one key straight from the raw JSON.
 */
#include "app/app_settings.h"

#include <chrono>

#include <fmt/format.h>

#include "utils/file_lock.h"
#include "utils/files.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::app {

using utils::Json;

namespace {

// Owner only: the file holds the MCP token and the lock-screen password hash.
constexpr mode_t kSettingsMode = 0600;

}  // namespace

Result<void> FromJson(const Json& json, MCPSettings& mcp) {
  utils::ObjectReader r(json, "main.mcpSettings", utils::UnknownKeys::kIgnore);
  r.Field("enabled", mcp.enabled)
      .Field("port", mcp.port)
      .Field("token", mcp.token)
      .Field("permission_mode", mcp.permission_mode)
      .Field("approval_timeout", mcp.approval_timeout);
  return r.Finish();
}

Result<void> FromJson(const Json& json, LockScreenSettings& lock) {
  utils::ObjectReader r(json, "main.lockScreenSettings", utils::UnknownKeys::kIgnore);
  r.Field("enabled", lock.enabled)
      .Field("password_hash", lock.password_hash)
      .Field("timeout_minutes", lock.timeout_minutes);
  return r.Finish();
}

Result<void> FromJson(const Json& json, UpdateSettings& update) {
  utils::ObjectReader r(json, "main.updateSettings", utils::UnknownKeys::kIgnore);
  r.Field("auto_check", update.auto_check).Field("skipped_version", update.skipped_version);
  return r.Finish();
}

// The block is read key by key so a file from before the "mcp" category reads
// with that switch on; any value that is not a boolean makes the file unreadable.
Result<void> FromJson(const Json& json, NotificationPrefs& prefs) {
  // The error texts use the wording of Go's encoding/json; an array is named "array", and any
  // other kind is named by its JSON type name.
  if (!json.is_object()) {
    return Fail(fmt::format("json: cannot unmarshal {} into Go value of type map[string]bool",
                            json.is_array() ? "array" : json.type_name()));
  }
  // The result starts from a fresh struct, so a known key missing from the file is false, except
  // mcp, which starts true.
  NotificationPrefs out;
  out.mcp = true;
  struct Key {
    const char* name;
    bool NotificationPrefs::*field;
  };
  static constexpr Key kKeys[] = {
      {"enabled", &NotificationPrefs::enabled}, {"task", &NotificationPrefs::task},
      {"script", &NotificationPrefs::script},   {"tunnel", &NotificationPrefs::tunnel},
      {"ai", &NotificationPrefs::ai},           {"mcp", &NotificationPrefs::mcp},
  };
  // A first pass checks every key, unknown ones included, and allows only booleans or null. Any
  // other value rejects the whole block before anything is written to prefs.
  for (const auto& [key, value] : json.items()) {
    if (!value.is_boolean() && !value.is_null()) {
      return Fail(fmt::format("json: cannot unmarshal {} into Go value of type bool", value.type_name()));
    }
  }
  for (const Key& k : kKeys) {
    auto it = json.find(k.name);
    if (it == json.end()) continue;
    // A null value counts as present and reads as false. For example, {"enabled": null, "task":
    // true} gives enabled false, task true, the other switches false, mcp true, and initialized
    // true.
    out.*k.field = it->is_boolean() && it->get<bool>();
    // initialized becomes true only when at least one known key appears. An empty object, or one
    // with only unknown keys, leaves it false, and ApplySettingsDefaults then switches every
    // category on.
    out.initialized = true;
  }
  // prefs changes only when the block is accepted; on any error it keeps its previous value.
  prefs = out;
  return {};
}

Result<void> FromJson(const Json& json, AppSettings& settings) {
  utils::ObjectReader r(json, "main.appSettings", utils::UnknownKeys::kIgnore);
  r.Field("version", settings.version)
      .Field("language", settings.language)
      .Field("default_model_provider_id", settings.default_model_provider_id)
      .Field("default_model_name", settings.default_model_name)
      .Field("script_lang", settings.script_lang)
      .Field("allow_multiple_windows", settings.allow_multiple_windows)
      .Field("notifications", settings.notifications)
      .Field("mcp", settings.mcp)
      .Field("lock_screen", settings.lock_screen)
      .Field("update", settings.update);
  return r.Finish();
}

// All six switches are always written, but initialized is not. A file written here still reads
// back as initialized, because its known keys are present.
Json ToJson(const NotificationPrefs& prefs) {
  Json j = Json::object();
  j["enabled"] = prefs.enabled;
  j["task"] = prefs.task;
  j["script"] = prefs.script;
  j["tunnel"] = prefs.tunnel;
  j["ai"] = prefs.ai;
  j["mcp"] = prefs.mcp;
  return j;
}

Json ToJson(const AppSettings& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["language"] = s.language;
  j["default_model_provider_id"] = s.default_model_provider_id;
  j["default_model_name"] = s.default_model_name;
  j["script_lang"] = s.script_lang;
  j["allow_multiple_windows"] = s.allow_multiple_windows;
  j["notifications"] = ToJson(s.notifications);
  Json mcp = Json::object();
  mcp["enabled"] = s.mcp.enabled;
  mcp["port"] = s.mcp.port;
  mcp["token"] = s.mcp.token;
  mcp["permission_mode"] = s.mcp.permission_mode;
  mcp["approval_timeout"] = s.mcp.approval_timeout;
  j["mcp"] = std::move(mcp);
  Json lock = Json::object();
  lock["enabled"] = s.lock_screen.enabled;
  lock["password_hash"] = s.lock_screen.password_hash;
  lock["timeout_minutes"] = s.lock_screen.timeout_minutes;
  j["lock_screen"] = std::move(lock);
  // A missing update block is written as null. ApplySettingsDefaults turns that back into
  // automatic checking on the next load.
  if (s.update) {
    Json update = Json::object();
    update["auto_check"] = s.update->auto_check;
    update["skipped_version"] = s.update->skipped_version;
    j["update"] = std::move(update);
  } else {
    j["update"] = nullptr;
  }
  return j;
}

AppSettings DefaultAppSettings() {
  AppSettings s;
  s.version = kSettingsVersion;
  s.language = "zh";
  // Every member is true, so the block counts as set and every category starts switched on.
  s.notifications = NotificationPrefs{true, true, true, true, true, true, true};
  s.mcp.port = kDefaultMCPPort;
  s.mcp.permission_mode = std::string(kDefaultPermissionMode);
  s.mcp.approval_timeout = kDefaultApprovalTimeoutSeconds;
  s.lock_screen.timeout_minutes = kDefaultLockMinutes;
  s.update = UpdateSettings{true, ""};
  return s;
}

Result<AppSettings> DecodeAppSettings(std::string_view text) {
  auto json = QEL_TRY(utils::ParseJSON(text));
  AppSettings settings;
  QEL_TRY(FromJson(json, settings));
  return settings;
}

void ApplySettingsDefaults(AppSettings& s) {
  if (s.language.empty()) s.language = "zh";
  if (!s.notifications.initialized) {
    s.notifications = NotificationPrefs{true, true, true, true, true, true, true};
  }
  // This also turns on an mcp switch that is stored as false in an older file. A file with no
  // version key reads as version 0, assuming the field defaults to zero, and gets the same
  // treatment.
  if (s.version < kSettingsVersion) {
    // The "mcp" category came with version 2: older files never had the switch.
    s.notifications.mcp = true;
    s.version = kSettingsVersion;
  }
  if (s.mcp.port == 0) s.mcp.port = kDefaultMCPPort;
  if (s.mcp.permission_mode.empty()) s.mcp.permission_mode = std::string(kDefaultPermissionMode);
  // A zero or negative timeout means the default is used; for example, approval_timeout -5 becomes
  // kDefaultApprovalTimeoutSeconds.
  if (s.mcp.approval_timeout <= 0) s.mcp.approval_timeout = kDefaultApprovalTimeoutSeconds;
  // Lock timeouts are clamped: 0 or less becomes kDefaultLockMinutes, and anything above
  // kMaxLockMinutes becomes that maximum.
  if (s.lock_screen.timeout_minutes <= 0) s.lock_screen.timeout_minutes = kDefaultLockMinutes;
  if (s.lock_screen.timeout_minutes > kMaxLockMinutes) s.lock_screen.timeout_minutes = kMaxLockMinutes;
  // The lock screen cannot stay enabled without a stored password hash.
  if (s.lock_screen.password_hash.empty()) s.lock_screen.enabled = false;
  if (!s.update) s.update = UpdateSettings{true, ""};
}

// The settings are taken by value, so the version can be forced without touching the caller's
// copy.
std::string EncodeAppSettings(AppSettings settings) {
  settings.version = kSettingsVersion;
  return utils::ToGoJSON(ToJson(settings), utils::JsonStyle::kIndented);
}

Result<std::filesystem::path> SettingsPath() {
  auto dir = QEL_TRY(utils::GetConfigDir());
  return dir / kSettingsFileName;
}

AppSettings LoadAppSettings() {
  auto path = SettingsPath();
  if (!path) return DefaultAppSettings();
  auto text = utils::ReadFileIfExists(*path);
  // A file that is missing, empty of content or unreadable all yield the defaults.
  if (!text || !*text) return DefaultAppSettings();
  auto settings = DecodeAppSettings(**text);
  // An unparsable file is left as it is here; only UpdateAppSettings moves it aside.
  if (!settings) return DefaultAppSettings();
  ApplySettingsDefaults(*settings);
  return *settings;
}

Result<void> SaveAppSettings(const AppSettings& settings) {
  auto path = QEL_TRY(SettingsPath());
  // No lock is taken here; UpdateAppSettings holds the lock around its whole read, change and save
  // sequence.
  return utils::WriteFileAtomic(path, EncodeAppSettings(settings), kSettingsMode);
}

Result<void> UpdateAppSettings(const std::function<Result<void>(AppSettings&)>& change) {
  auto path = QEL_TRY(SettingsPath());
  // The lock file sits next to the settings file and is held until the function returns.
  // Concurrent updates that take the same lock therefore run one after another, even from other
  // processes.
  auto lock = QEL_TRY(utils::FileLock::Acquire(path.string() + ".lock", utils::FileLock::Mode::kExclusive));
  AppSettings settings = DefaultAppSettings();
  // A read error stops the update before the change runs; a missing file leaves the defaults in
  // place.
  auto text = QEL_TRY(utils::ReadFileIfExists(path));
  if (text) {
    if (auto decoded = DecodeAppSettings(*text)) {
      settings = std::move(*decoded);
      ApplySettingsDefaults(settings);
    } else {
      // Replacing a broken file with defaults would silently lose whatever the
      // user had; keep it beside the new one.
      auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      // The set-aside file is named after the settings file with ".broken-" and the current
      // seconds since the epoch appended.
      std::filesystem::path kept = path.string() + ".broken-" + std::to_string(stamp);
      std::error_code ec;
      std::filesystem::rename(path, kept, ec);
      // If the broken file cannot be moved, nothing is written and the change never runs.
      if (ec) return Fail("settings file cannot be parsed and cannot be set aside: " + ec.message());
      QEL_LOG("settings: {} could not be parsed ({}); kept it as {}", path.string(),
              decoded.error().message(), kept.string());
    }
  }
  // A failing change saves nothing, but by then a broken file has already been moved aside.
  QEL_TRY(change(settings));
  return SaveAppSettings(settings);
}

// Reads the raw JSON without decoding it or applying defaults, so this answer does not depend on
// the rest of the file decoding. Any failure means false.
bool LoadMultiInstanceSetting() {
  auto path = SettingsPath();
  if (!path) return false;
  auto text = utils::ReadFileIfExists(*path);
  if (!text || !*text) return false;
  auto json = utils::ParseJSON(**text);
  if (!json || !json->is_object()) return false;
  const Json* value = utils::FindKey(*json, "allow_multiple_windows");
  // Only a true boolean allows several windows; a missing key, a non-boolean value or false all
  // give false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace qel::app
