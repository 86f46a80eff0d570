// The application icon (512 by 512 PNG) built into the program: written to
// "appicon.png" for desktop toasts and used by the tray.
#pragma once

#include <string_view>

namespace qel::app {

std::string_view AppIconPng();

}  // namespace qel::app
