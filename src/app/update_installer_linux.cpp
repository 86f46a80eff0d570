// The installer hand-over on Linux: the verified package is opened with the
// desktop's default application for it (the system's package installer),
// through GIO with a file:// URI, so no shell or command line is ever built
// from the path.
#include <gio/gio.h>

#include "app/app_update.h"

namespace qel::app {

Result<void> LaunchInstaller(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return Fail("启动安装程序失败: " + ec.message());
  GError* error = nullptr;
  char* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri != nullptr) {
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (error != nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return Fail("启动安装程序失败: " + message);
  }
  return {};
}

}  // namespace qel::app
