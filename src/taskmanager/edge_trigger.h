// Rising-edge detection with a cooldown, for triggers that are polled.
//
// A polled trigger fires when its condition starts to hold, not while it keeps
// holding. It starts as if the condition had held, so a condition that already
// holds when watching begins (program start, a restarted watcher) fires only
// after it has been seen not holding. Not thread-safe: one per watcher.
#pragma once

#include <cstdint>
#include <optional>

#include "utils/timefmt.h"

namespace qel::taskmanager {

class EdgeTrigger {
 public:
  // Whether to fire now. A rise within `cooldown_seconds` of the last firing is
  // used up: the condition must fall and rise again.
  bool Update(bool holds, int64_t cooldown_seconds, utils::SystemTime now);

 private:
  bool held_ = true;
  std::optional<utils::SystemTime> last_fired_;
};

}  // namespace qel::taskmanager
