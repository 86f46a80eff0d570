// Time as the task side sees it: the current time for record stamps, and waiting
// for a deadline that a stop request can cut short. Injectable so tests control
// time instead of sleeping.
#pragma once

#include <memory>
#include <stop_token>

#include "utils/timefmt.h"

namespace qel::taskmanager {

// Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual utils::SystemTime Now() = 0;

  // Blocks until Now() has reached `deadline` (true) or `stop` is requested
  // (false, returned at once).
  virtual bool WaitUntil(utils::SystemTime deadline, std::stop_token stop) = 0;
};

// The wall clock. Waits are measured on the monotonic clock and checked against
// the wall clock again on waking, so a wait never ends before its deadline.
std::shared_ptr<Clock> SystemClock();

}  // namespace qel::taskmanager
