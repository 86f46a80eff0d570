// "app_settings.json": the user's preferences of the desktop program.
//
// The file sits directly in the application directory (not in "config", so
// backups do not carry it). It is written whole, atomically and with mode 0600:
// it holds the lock-screen password hash and the MCP token. Every change is one
// read-modify-write under an exclusive lock on "app_settings.json.lock", so two
// setters (threads or processes) never lose each other's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::app {

inline constexpr std::string_view kSettingsFileName = "app_settings.json";
inline constexpr int64_t kSettingsVersion = 2;
inline constexpr int64_t kDefaultMCPPort = 8765;
inline constexpr std::string_view kDefaultPermissionMode = "requestAuth";
inline constexpr int64_t kDefaultApprovalTimeoutSeconds = 60;
inline constexpr int64_t kDefaultLockMinutes = 5;
inline constexpr int64_t kMinLockMinutes = 1;
inline constexpr int64_t kMaxLockMinutes = 1440;

struct NotificationPrefs {
  bool enabled = false;
  bool task = false;
  bool script = false;
  bool tunnel = false;
  bool ai = false;
  bool mcp = false;
  // Never written: the block was read with at least one of its keys, or set.
  bool initialized = false;
};

struct MCPSettings {
  bool enabled = false;
  int64_t port = 0;
  std::string token;  // "ENC:..." as stored; the MCP settings decide when to protect it
  std::string permission_mode;
  int64_t approval_timeout = 0;  // seconds
};

struct LockScreenSettings {
  bool enabled = false;
  std::string password_hash;  // bcrypt; empty when no password is set
  int64_t timeout_minutes = 0;
};

struct UpdateSettings {
  bool auto_check = false;
  std::string skipped_version;
};

struct AppSettings {
  int64_t version = 0;
  std::string language;
  int64_t default_model_provider_id = 0;
  std::string default_model_name;
  std::string script_lang;
  bool allow_multiple_windows = false;
  NotificationPrefs notifications;
  MCPSettings mcp;
  LockScreenSettings lock_screen;
  std::optional<UpdateSettings> update;  // nullopt only between decoding and defaults
};

utils::Json ToJson(const NotificationPrefs& prefs);
utils::Json ToJson(const AppSettings& settings);
Result<void> FromJson(const utils::Json& json, NotificationPrefs& prefs);
Result<void> FromJson(const utils::Json& json, AppSettings& settings);

// The settings a missing or unreadable file stands for.
AppSettings DefaultAppSettings();

// Decodes file text without defaults; an error for text that is not a valid
// settings record.
Result<AppSettings> DecodeAppSettings(std::string_view text);

// Fills the gaps of a decoded record: language, notification switches, version
// migration, MCP and lock-screen values out of range, the update block.
void ApplySettingsDefaults(AppSettings& settings);

// The file's text: two-space indentation, every key, version 2.
std::string EncodeAppSettings(AppSettings settings);

// Path of the settings file in the application directory.
Result<std::filesystem::path> SettingsPath();

// The settings with defaults applied; never fails (a missing, unreadable or
// broken file reads as the defaults). Nothing is written.
AppSettings LoadAppSettings();

// Replaces the file with `settings` (version set to 2).
Result<void> SaveAppSettings(const AppSettings& settings);

// One setter: lock, load, `change`, save. When `change` fails nothing is written.
// A file that exists but cannot be parsed is kept beside as
// "app_settings.json.broken-<time>" before the new file replaces it.
Result<void> UpdateAppSettings(const std::function<Result<void>(AppSettings&)>& change);

// Reads only "allow_multiple_windows", without defaults; false on any failure.
bool LoadMultiInstanceSetting();

}  // namespace qel::app
