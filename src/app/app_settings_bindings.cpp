// Bindings over "app_settings.json": language, several windows, notification
// switches and the lock screen. Every setter is one locked read-modify-write.
#include <fmt/format.h>

#include "app/app.h"
#include "app/app_settings.h"
#include "usermanager/bcrypt.h"

namespace qel::app {

namespace {

// Shortest lock password, in bytes of its UTF-8 text.
constexpr size_t kMinLockPasswordBytes = 4;

}  // namespace

// Writes the page's six notification switches as JSON booleans, under the same keys that FromJson
// below reads back.
utils::Json ToJson(const App::NotificationData& d) {
  utils::Json j = utils::Json::object();
  j["enabled"] = d.enabled;
  j["task"] = d.task;
  j["script"] = d.script;
  j["tunnel"] = d.tunnel;
  j["ai"] = d.ai;
  j["mcp"] = d.mcp;
  return j;
}

// Unknown keys are ignored, so a page record with extra fields still decodes; any error from a
// listed field comes back through Finish.
Result<void> FromJson(const utils::Json& json, App::NotificationData& d) {
  utils::ObjectReader r(json, "main.NotificationData", utils::UnknownKeys::kIgnore);
  r.Field("enabled", d.enabled)
      .Field("task", d.task)
      .Field("script", d.script)
      .Field("tunnel", d.tunnel)
      .Field("ai", d.ai)
      .Field("mcp", d.mcp);
  return r.Finish();
}

// hasPassword is only a flag; the bcrypt hash itself never reaches the page.
utils::Json ToJson(const App::LockScreenData& d) {
  utils::Json j = utils::Json::object();
  j["enabled"] = d.enabled;
  j["timeoutMinutes"] = d.timeout_minutes;
  j["hasPassword"] = d.has_password;
  return j;
}

std::string App::GetLanguage() { return LoadAppSettings().language; }

Result<void> App::SetLanguage(const std::string& language) {
  // Checked before the lock is taken, so an unsupported code never touches the file; only "zh" and
  // "en" pass.
  if (language != "zh" && language != "en") return Fail("unsupported language: " + language);
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    s.language = language;
    return {};
  });
}

bool App::GetAllowMultipleWindows() { return LoadAppSettings().allow_multiple_windows; }

Result<void> App::SetAllowMultipleWindows(bool allow) {
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    s.allow_multiple_windows = allow;
    return {};
  });
}

App::NotificationData App::GetNotificationSettings() {
  const auto n = LoadAppSettings().notifications;
  return NotificationData{n.enabled, n.task, n.script, n.tunnel, n.ai, n.mcp};
}

Result<void> App::SetNotificationSettings(const NotificationData& d) {
  // The record as written is copied out of the lambda, so ApplyNotificationSettings runs outside
  // the locked update and only after the save succeeded.
  AppSettings saved;
  QEL_TRY(UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    // The trailing true marks the block as initialized, so the saved switches count as set.
    s.notifications = NotificationPrefs{d.enabled, d.task, d.script, d.tunnel, d.ai, d.mcp, true};
    saved = s;
    return {};
  }));
  ApplyNotificationSettings(saved);
  return {};
}

App::LockScreenData App::GetLockScreenSettings() {
  const auto lock = LoadAppSettings().lock_screen;
  // A stored timeout below the minimum, such as 0, is reported as the 5-minute default; this
  // getter does not change the file.
  return LockScreenData{lock.enabled, lock.timeout_minutes < kMinLockMinutes ? kDefaultLockMinutes : lock.timeout_minutes,
                        !lock.password_hash.empty()};
}

Result<void> App::SetLockScreenEnabled(bool enabled) {
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    // Checked inside the locked update against the hash just loaded, so a password cleared by
    // another process meanwhile still blocks enabling; disabling always passes.
    if (enabled && s.lock_screen.password_hash.empty()) return Fail("请先设置锁屏密码");
    s.lock_screen.enabled = enabled;
    return {};
  });
}

Result<void> App::SetLockScreenTimeout(int64_t minutes) {
  // Clamped before the lock is taken: 0 becomes 1 and 2000 becomes 1440.
  const int64_t clamped = std::clamp(minutes, kMinLockMinutes, kMaxLockMinutes);
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    s.lock_screen.timeout_minutes = clamped;
    return {};
  });
}

Result<void> App::SetLockScreenPassword(const std::string& old_password, const std::string& new_password) {
  // Length is counted in bytes, so "abc" (3 bytes) fails while two three-byte characters (6 bytes)
  // pass.
  if (new_password.size() < kMinLockPasswordBytes) return Fail("密码长度至少 4 位");
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    // With no stored hash, the old password is not checked, so the first password can be set with
    // any old value.
    if (!s.lock_screen.password_hash.empty() &&
        !usermanager::BcryptMatches(s.lock_screen.password_hash, old_password)) {
      return Fail("原密码错误");
    }
    // Hashing runs under the lock; a failure aborts the change and the file stays as it was.
    auto hash = usermanager::BcryptHash(new_password, usermanager::kBcryptDefaultCost);
    if (!hash) return Fail("密码保存失败: " + hash.error().message());
    s.lock_screen.password_hash = std::move(*hash);
    return {};
  });
}

Result<void> App::ClearLockScreenPassword(const std::string& password) {
  return UpdateAppSettings([&](AppSettings& s) -> Result<void> {
    if (!s.lock_screen.password_hash.empty() &&
        !usermanager::BcryptMatches(s.lock_screen.password_hash, password)) {
      return Fail("密码错误");
    }
    s.lock_screen.password_hash.clear();
    // Clearing the password also turns the lock screen off, so enabled never stays on without a
    // password.
    s.lock_screen.enabled = false;
    return {};
  });
}

bool App::VerifyLockScreenPassword(const std::string& password) {
  const auto hash = LoadAppSettings().lock_screen.password_hash;
  // An empty stored hash always answers false, whatever password is given.
  return !hash.empty() && usermanager::BcryptMatches(hash, password);
}

}  // namespace qel::app
