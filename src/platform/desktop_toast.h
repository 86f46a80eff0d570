// Desktop notifications (toasts) through libnotify and the session's
// notification service.
#pragma once

#include "notify/notify.h"
#include "utils/error.h"

namespace qel::platform {

// Shows one toast and returns; blocks for the D-Bus round trip, so callers run it
// off any thread that must stay responsive (the notification centre has a worker
// for this). Without a session bus or notification service it fails with the
// service's error.
Result<void> ShowDesktopToast(const notify::Toast& toast);

}  // namespace qel::platform
