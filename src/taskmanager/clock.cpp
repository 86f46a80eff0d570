/*
 * Supplies the shared wall clock: Now reads the system clock, and WaitUntil sleeps on a private
 * condition variable until the deadline passes or a stop is requested.
 */
#include "taskmanager/clock.h"

#include <condition_variable>
#include <mutex>

namespace qel::taskmanager {
namespace {

class WallClock final : public Clock {
 public:
  utils::SystemTime Now() override { return std::chrono::system_clock::now(); }

  bool WaitUntil(utils::SystemTime deadline, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (true) {
      // The remaining time is taken from Now() again on every wake, so an early wake simply waits
      // again.
      auto remaining = deadline - Now();
      if (remaining <= utils::SystemTime::duration::zero()) return true;
      // Nothing notifies `cv`: it wakes on the timeout or on the stop request.
      cv.wait_for(lock, stop, remaining, [] { return false; });
      if (stop.stop_requested()) return false;
    }
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<WallClock>();
  return clock;
}

}  // namespace qel::taskmanager
