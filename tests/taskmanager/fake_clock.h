// A clock that moves only when the test says so. Threads blocked in WaitUntil
// are counted, so a test can wait until a watcher has gone back to sleep before
// it moves time on.
#pragma once

#include <algorithm>
#include <chrono>
#include <set>
#include <condition_variable>
#include <mutex>

#include "taskmanager/clock.h"

namespace qel::taskmanager::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(utils::SystemTime start) : now_(start) {}

  utils::SystemTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  bool WaitUntil(utils::SystemTime deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    auto entry = deadlines_.insert(deadline);
    cv_.notify_all();
    bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
    deadlines_.erase(entry);
    cv_.notify_all();
    return reached;
  }

  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<utils::SystemTime::duration>(d);
    cv_.notify_all();
  }

  // Blocks until exactly `n` threads wait for a deadline still ahead (a
  // synchronisation point, not a timing assumption); false after 10 s.
  bool AwaitSleepers(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::count_if(deadlines_.begin(), deadlines_.end(), [&](auto d) { return d > now_; }) == n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  utils::SystemTime now_;
  std::multiset<utils::SystemTime> deadlines_;  // of the threads in WaitUntil
};

}  // namespace qel::taskmanager::testing
