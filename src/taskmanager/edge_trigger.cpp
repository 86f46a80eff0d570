/*
 * Fires only when the polled condition changes from false to true, then drops rises within the
 * cooldown; any false reading re-arms it.
 */
#include "taskmanager/edge_trigger.h"

namespace qel::taskmanager {

bool EdgeTrigger::Update(bool holds, int64_t cooldown_seconds, utils::SystemTime now) {
  if (!holds) {
    held_ = false;
    return false;
  }
  if (held_) return false;
  held_ = true;
  if (cooldown_seconds > 0 && last_fired_ && now - *last_fired_ < std::chrono::seconds(cooldown_seconds)) {
    return false;
  }
  last_fired_ = now;
  return true;
}

}  // namespace qel::taskmanager
