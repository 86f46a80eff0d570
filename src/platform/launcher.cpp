/*
 * Opens folders and web addresses with the desktop's default handler through GIO. Each public
 * function checks its input and turns it into a URI. It then passes the URI to LaunchURI, which
 * reports GIO's error text when the launch fails.
 */
#include "platform/launcher.h"

#include <gio/gio.h>

#include <system_error>

namespace qel::platform {

namespace {

Result<void> LaunchURI(const std::string& uri) {
  GError* error = nullptr;
  // GIO may fail without setting an error, so a fallback text is used; the GError is freed only
  // after its message has been copied.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Fail("failed to open " + uri + ": " + message);
  }
  return {};
}

}  // namespace

Result<void> OpenDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || !dir.is_absolute()) return Fail("not an absolute directory path: " + dir.string());
  if (!std::filesystem::is_directory(dir, ec)) return Fail("not a directory: " + dir.string());
  GError* error = nullptr;
  char* uri = g_filename_to_uri(dir.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Fail("failed to open " + dir.string() + ": " + message);
  }
  std::string text(uri);
  g_free(uri);
  return LaunchURI(text);
}

Result<void> OpenWebAddress(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return Fail("only http and https addresses can be opened: " + url);
  }
  return LaunchURI(url);
}

}  // namespace qel::platform
