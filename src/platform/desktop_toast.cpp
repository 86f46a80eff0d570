/*
 * Shows a desktop notification through libnotify. A single mutex serialises the calls, because
 * libnotify's initialisation and app name are process-wide. Failures come back as a Result error.
 */
#include "platform/desktop_toast.h"

#include <libnotify/notify.h>

#include <mutex>

namespace qel::platform {

namespace {

std::mutex toast_mu;  // libnotify keeps process-wide state

}  // namespace

Result<void> ShowDesktopToast(const notify::Toast& toast) {
  std::lock_guard lock(toast_mu);
  const std::string app_name = toast.app_name.empty() ? "qel" : toast.app_name;
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return Fail("cannot initialise libnotify");
  }
  // Initialisation keeps the first caller's name; setting the name again on each call lets a later
  // toast with another name show under that name.
  notify_set_app_name(app_name.c_str());
  NotifyNotification* n = notify_notification_new(
      toast.title.c_str(), toast.body.c_str(), toast.icon_path.empty() ? nullptr : toast.icon_path.c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    std::string message = error ? error->message : "the notification service refused it";
    if (error) g_error_free(error);
    return Fail(message);
  }
  return {};
}

}  // namespace qel::platform
