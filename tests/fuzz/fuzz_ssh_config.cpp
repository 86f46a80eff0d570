// The ssh_config reader on arbitrary bytes: no crash, and ports stay valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/ssh_config_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& block : qel::app::ParseSSHConfig(text)) {
    if (block.port < 1 || block.port > 65535) std::abort();
  }
  return 0;
}
