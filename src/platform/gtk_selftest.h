// A check of the whole desktop path for automated runs under a virtual display:
// when QEL_SELFTEST_SCREENSHOT names a file, the window, once its page is
// ready, makes the page call the binding Greet through the real bridge, logs the
// answer ("[selftest] page called Greet: ..."), logs the window's state and
// saves a screenshot of the screen to that file ("[selftest] screenshot saved: ...").
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qel::platform {

// Null when the check is not asked for.
const char* SelfTestScreenshotPath();

// Starts the check; runs on the main thread and finishes asynchronously.
void StartPageSelfTest(GtkWindow* window, WebKitWebView* view, std::string screenshot_path);

}  // namespace qel::platform
