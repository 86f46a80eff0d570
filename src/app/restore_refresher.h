// Re-applies the maximised size after the window comes back from minimised.
//
// WebKit keeps the size it had while minimised; un-maximising and maximising
// again makes the web view take the window's size. Tick runs every 300 ms on the
// refresher thread of App; it is a class of its own so tests can drive the ticks
// with a fake shell and an instant sleep.
#pragma once

#include <chrono>
#include <functional>

#include "platform/window_shell.h"

namespace qel::app {

class RestoreRefresher {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::chrono::milliseconds kInterval{300};

  explicit RestoreRefresher(Sleep sleep) : sleep_(std::move(sleep)) {}

  // One tick; `shell` is null until start-up stored the window context.
  void Tick(platform::WindowShell* shell);

 private:
  Sleep sleep_;
  bool was_minimised_ = false;
};

}  // namespace qel::app
