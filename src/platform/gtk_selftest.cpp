/*
 * Runs a one-shot end-to-end check of the window. A JavaScript call makes the page invoke Greet
 * through the bridge and read the maximised state. The reply is logged, and after a paint delay
 * the whole screen is saved as a PNG. A heap-allocated SelfTest carries the window and target path
 * from StartPageSelfTest through OnGreetAnswered to CaptureScreen, which takes ownership and frees
 * it.
 */
#include "platform/gtk_selftest.h"

#include <cstdlib>
#include <memory>

#include "utils/logging.h"

namespace qel::platform {

namespace {

// Time for the page to paint after the call before the screen is captured.
constexpr guint kPaintDelayMs = 800;

struct SelfTest {
  GtkWindow* window;
  std::string screenshot_path;
};

gboolean CaptureScreen(gpointer data) {
  // Takes ownership of the state allocated in StartPageSelfTest, so it is freed on every return
  // path.
  std::unique_ptr<SelfTest> test(static_cast<SelfTest*>(data));
  int width = 0;
  int height = 0;
  gtk_window_get_size(test->window, &width, &height);
  QEL_LOG("[selftest] window: maximised={} size={}x{} decorated={}", gtk_window_is_maximized(test->window) ? 1 : 0,
          width, height, gtk_window_get_decorated(test->window) ? 1 : 0);
  // Captures the root window, that is the whole screen, not only this window.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (pixbuf == nullptr) {
    QEL_LOG("[selftest] cannot capture the screen");
    return G_SOURCE_REMOVE;
  }
  GError* error = nullptr;
  if (gdk_pixbuf_save(pixbuf, test->screenshot_path.c_str(), "png", &error, nullptr)) {
    QEL_LOG("[selftest] screenshot saved: {}", test->screenshot_path);
  } else {
    QEL_LOG("[selftest] cannot save the screenshot: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  g_object_unref(pixbuf);
  // Returning G_SOURCE_REMOVE makes the timeout fire only once.
  return G_SOURCE_REMOVE;
}

void OnGreetAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    QEL_LOG("[selftest] page call failed: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    QEL_LOG("[selftest] page called Greet: {}", text ? text : "");
    g_free(text);
    g_object_unref(value);
  }
  // The capture is scheduled whether or not the page call succeeded, and the same SelfTest pointer
  // is passed on.
  g_timeout_add(kPaintDelayMs, CaptureScreen, data);
}

}  // namespace

const char* SelfTestScreenshotPath() {
  const char* path = std::getenv("QEL_SELFTEST_SCREENSHOT");
  // An empty variable counts as unset.
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void StartPageSelfTest(GtkWindow* window, WebKitWebView* view, std::string screenshot_path) {
  auto* test = new SelfTest{window, std::move(screenshot_path)};
  webkit_web_view_call_async_javascript_function(
      view,
      "const greet = await window.__qel.call('Greet', ['xvfb']);"
      "const maximised = window.__qel.window ? await window.__qel.window.isMaximised() : 'no controls';"
      "return greet + ' | maximised seen by the page: ' + maximised;",
      -1, nullptr, nullptr, nullptr, nullptr,
      OnGreetAnswered, test);
}

}  // namespace qel::platform
