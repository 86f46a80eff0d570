#include "app/app_icon.h"

#include <cstddef>

// QEL_APP_ICON_FILE is the absolute path of resources/appicon.png (set by CMake,
// which also recompiles this file when the icon changes).
#define QEL_STR2(x) #x
#define QEL_STR(x) QEL_STR2(x)
asm(".section .rodata\n.balign 16\n.global qel_app_icon\n.hidden qel_app_icon\nqel_app_icon:\n"
    ".incbin \"" QEL_STR(QEL_APP_ICON_FILE) "\"\n"
    ".global qel_app_icon_end\n.hidden qel_app_icon_end\nqel_app_icon_end:\n.previous");
extern "C" const char qel_app_icon[], qel_app_icon_end[];

namespace qel::app {

std::string_view AppIconPng() {
  return std::string_view(qel_app_icon, static_cast<size_t>(qel_app_icon_end - qel_app_icon));
}

}  // namespace qel::app
