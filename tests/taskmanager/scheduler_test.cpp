/*
 * Exercises TaskScheduler, EdgeTrigger, SystemClock and FormatDuration, with scheduler tests
 * running against a TaskManager store opened in a temporary app directory. Scheduler tests drive
 * time with a FakeClock that starts at 10:00:30 local time in a fixed zone. Each step waits until
 * the expected number of watchers sleep on the clock, then advances the clock, then waits for
 * firings counted by Runs or polls counted by ScriptedEvaluator. Both helpers guard their counters
 * with a mutex and wake waiters through a condition variable with a ten-second limit, so a hang
 * shows up as a failed expectation.
 */
#include "taskmanager/scheduler.h"
#include "taskmanager/edge_trigger.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scoped_time_zone.h"
#include "testsupport/temp_app_dir.h"

namespace qel::taskmanager {
namespace {

using std::chrono::seconds;
using testing::FakeClock;

// Counts firings per task; tests wait on it as a synchronisation point.
class Runs {
 public:
  // The callback captures this, so Runs must outlive any scheduler holding it; each test's
  // scheduler is a local in the test body, destroyed before the fixture's runs_ member.
  RunCallback callback() {
    return [this](int64_t id) {
      std::lock_guard lock(mu_);
      ++count_[id];
      // Wakes every waiter; each one rechecks the count for its own id.
      cv_.notify_all();
    };
  }
  int count(int64_t id) {
    std::lock_guard lock(mu_);
    // operator[] inserts a zero entry for an unseen id, so a task that never fired reads as 0.
    return count_[id];
  }
  bool AwaitCount(int64_t id, int n) {
    std::unique_lock lock(mu_);
    // Waits for the count to equal n exactly, so an extra firing past n makes it time out and
    // return false; n equal to the current count returns true at once.
    return cv_.wait_for(lock, seconds(10), [&] { return count_[id] == n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, int> count_;
};

// Answers polls from a script of results (then false), counting the polls.
class ScriptedEvaluator : public TriggerEvaluator {
 public:
  explicit ScriptedEvaluator(std::vector<bool> answers) : answers_(std::move(answers)) {}
  // Poll i gets answer i. After the script runs out, every poll answers false, and polls_ keeps
  // counting so AwaitPolls still sees those polls.
  bool Evaluate(const Trigger&) override {
    std::lock_guard lock(mu_);
    bool answer = polls_ < answers_.size() ? answers_[polls_] : false;
    ++polls_;
    cv_.notify_all();
    return answer;
  }
  bool AwaitPolls(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return polls_ == n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> answers_;
  size_t polls_ = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so dir_ and tz_ exist before clock_; Local therefore
  // reads the Asia/Shanghai zone, and the store opens in dir_'s config directory on the same fake
  // clock the schedulers use.
  SchedulerTest() : clock_(std::make_shared<FakeClock>(testing::Local(2026, 12, 14, 10, 0, 30))) {
    store_ = std::move(*TaskManager::OpenIn(dir_.config_dir(), clock_));
  }

  // Every task is named "t" and only the trigger differs; the returned id keys the scheduler
  // methods and the Runs counts.
  int64_t AddTask(Trigger trigger) {
    TaskDefinition d;
    d.name = "t";
    d.trigger = std::move(trigger);
    return store_->CreateTask(d)->id;
  }

  // All other trigger fields stay default, so an interval made here has interval_seconds 0 unless
  // the test sets it.
  static Trigger Make(std::string_view type, bool enabled = true) {
    Trigger t;
    t.type = type;
    t.enabled = enabled;
    return t;
  }

  qel::testing::TempAppDir dir_;
  testing::ScopedTimeZone tz_{"Asia/Shanghai"};
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<TaskManager> store_;
  Runs runs_;
};

// The disabled interval and the manual task get no watcher, while the unknown type and the
// zero-second interval do, listed in creation order. Only the 300 s watcher stays asleep, and Stop
// clears the list.
TEST_F(SchedulerTest, WatchesOnlyAutomaticTasksAndStartsOnce) {
  auto interval = Make("interval");
  interval.interval_seconds = 300;
  int64_t auto_id = AddTask(interval);
  AddTask(Make("interval", false));
  AddTask(Make("manual"));
  int64_t unknown = AddTask(Make("webhook"));
  int64_t zero = AddTask(Make("interval"));  // 0 s: its watcher ends at once
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  scheduler.Start();
  // A second Start must add no watchers; duplicates would show up as repeated ids in the expected
  // list.
  scheduler.Start();
  EXPECT_EQ(scheduler.WatchedTaskIDs(), (std::vector<int64_t>{auto_id, unknown, zero}));
  EXPECT_TRUE(clock_->AwaitSleepers(1));
  scheduler.Stop();
  EXPECT_FALSE(scheduler.running());
  EXPECT_TRUE(scheduler.WatchedTaskIDs().empty());
}

// Periods count from Start at 10:00:30: no run after 299 s, the first run at 300 s, the second 300
// s later.
TEST_F(SchedulerTest, IntervalFiresEveryPeriodFromStart) {
  auto trigger = Make("interval");
  trigger.interval_seconds = 300;
  int64_t id = AddTask(trigger);
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  scheduler.Start();
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->Advance(seconds(299));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_EQ(runs_.count(id), 0);
  clock_->Advance(seconds(1));
  EXPECT_TRUE(runs_.AwaitCount(id, 1));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->Advance(seconds(300));
  EXPECT_TRUE(runs_.AwaitCount(id, 2));
  // A late wake (the machine slept through three periods) fires once.
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  // This advance crosses three 300 s periods, yet only one run is added, and the final check after
  // the watcher sleeps again confirms that no catch-up runs follow.
  clock_->Advance(seconds(1000));
  EXPECT_TRUE(runs_.AwaitCount(id, 3));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_EQ(runs_.count(id), 3);
}

// The clock starts at 10:00:30, so the every-minute expression first fires at 10:01:00. February
// 31 never occurs and minute 61 is out of range, so neither of those tasks keeps a sleeping
// watcher.
TEST_F(SchedulerTest, CronFiresAtMatchingMinutesAndGivesUpOnImpossibleOnes) {
  auto every_minute = Make("cron");
  every_minute.cron_expr = "* * * * *";
  int64_t id = AddTask(every_minute);
  auto never = Make("cron");
  never.cron_expr = "0 0 31 2 *";
  AddTask(never);
  auto broken = Make("cron");
  broken.cron_expr = "61 * * * *";
  AddTask(broken);
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  scheduler.Start();
  ASSERT_TRUE(clock_->AwaitSleepers(1));  // the other two ended by themselves
  clock_->Advance(seconds(29));           // 10:00:59
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_EQ(runs_.count(id), 0);
  clock_->Advance(seconds(1));  // 10:01:00
  EXPECT_TRUE(runs_.AwaitCount(id, 1));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->Advance(seconds(60 * 5 + 10));  // slept until 10:06:10: fires once, missed minutes not made up
  EXPECT_TRUE(runs_.AwaitCount(id, 2));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  // After the late firing at 10:06:10, the schedule resumes at the next whole minute, 50 s later.
  clock_->Advance(seconds(50));  // 10:07:00
  EXPECT_TRUE(runs_.AwaitCount(id, 3));
}

TEST_F(SchedulerTest, PolledTriggerFiresOnARisingEdgeOnly) {
  auto trigger = Make("monitor");
  trigger.monitor.emplace();
  trigger.monitor->source = "system";
  int64_t id = AddTask(trigger);
  // Holds from the start (no firing), falls, rises (fires), keeps holding, falls, rises (fires).
  auto evaluator = std::make_shared<ScriptedEvaluator>(std::vector<bool>{true, false, true, true, false, true});
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  scheduler.SetEvaluator(evaluator);
  // One poll per 60 s of fake time; each loop pass below advances exactly one poll period.
  scheduler.SetPollInterval(seconds(60));
  scheduler.Start();
  // These are cumulative run counts after polls 0 to 5. Runs are added only at polls 2 and 5, the
  // false-to-true changes; the true at poll 0 sets the starting state, and the repeated true at
  // poll 3 adds nothing.
  const int want_after_poll[] = {0, 0, 1, 1, 1, 2};
  for (size_t poll = 0; poll < std::size(want_after_poll); ++poll) {
    ASSERT_TRUE(clock_->AwaitSleepers(1));
    clock_->Advance(seconds(60));
    // Waits for the poll itself and for the watcher to sleep again before checking the count, so
    // the next advance never lands mid-poll.
    ASSERT_TRUE(evaluator->AwaitPolls(poll + 1));
    ASSERT_TRUE(clock_->AwaitSleepers(1));
    EXPECT_TRUE(runs_.AwaitCount(id, want_after_poll[poll])) << "after poll " << poll;
  }
}

// The event trigger is watched, but with no evaluator set its watcher never sleeps on the clock.
TEST_F(SchedulerTest, PolledTriggerWithoutEvaluatorIsIgnored) {
  auto trigger = Make("event");
  trigger.event.emplace();
  AddTask(trigger);
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  scheduler.Start();
  EXPECT_TRUE(clock_->AwaitSleepers(0));
  EXPECT_EQ(scheduler.WatchedTaskIDs().size(), 1u);  // ended, but counted until stopped
}

// RestartTask reads the task's current state from the store each time. It starts a watcher without
// Start, removes it when auto is disabled, and restores it when auto is re-enabled.
TEST_F(SchedulerTest, RestartAndStopSingleWatchers) {
  auto trigger = Make("interval");
  trigger.interval_seconds = 60;
  int64_t id = AddTask(trigger);
  TaskScheduler scheduler(*store_, runs_.callback(), clock_);
  // RestartTask works whether or not the scheduler runs.
  scheduler.RestartTask(id);
  EXPECT_EQ(scheduler.WatchedTaskIDs(), std::vector<int64_t>{id});
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  ASSERT_TRUE(store_->SetTaskAutoEnabled(id, false));
  scheduler.RestartTask(id);
  EXPECT_TRUE(scheduler.WatchedTaskIDs().empty());
  ASSERT_TRUE(store_->SetTaskAutoEnabled(id, true));
  scheduler.RestartTask(id);
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  // After StopTask no watcher sleeps, so 120 s of advance, two full periods, produces no runs.
  scheduler.StopTask(id);
  EXPECT_TRUE(clock_->AwaitSleepers(0));
  clock_->Advance(seconds(120));
  EXPECT_EQ(runs_.count(id), 0);
  // A deleted task gets no new watcher.
  scheduler.RestartTask(id);
  // The restart above ensures a watcher exists; once the task is deleted, the next RestartTask
  // must remove that watcher and add none.
  ASSERT_TRUE(store_->DeleteTask(id));
  scheduler.RestartTask(id);
  EXPECT_TRUE(scheduler.WatchedTaskIDs().empty());
}

TEST(EdgeTrigger, FiresOnRisesOutsideTheCooldown) {
  using std::chrono::system_clock;
  const auto t0 = system_clock::time_point{} + std::chrono::hours(1000);
  struct Poll {
    int at_seconds;
    bool holds;
    bool fires;
  };
  // Cooldown 600 s: a rise 120 s after a firing is used up, also while the
  // condition keeps holding; the next rise 600 s or more after the firing fires.
  const Poll polls[] = {
      {0, true, false},  {60, false, false}, {120, true, true},  {180, true, false},
      {240, false, false}, {300, true, false}, {360, true, false}, {720, true, false},
      {780, false, false}, {840, true, true},
  };
  // Update takes whether the condition holds, the cooldown in seconds and the poll time, and
  // returns whether to fire. At 0 s, true only sets the state. The rise at 120 s fires. The rise
  // at 300 s is within 600 s of that firing and is used up. At 720 s the condition still holds,
  // but that is no rise, so nothing fires until the rise at 840 s.
  EdgeTrigger edge;
  for (const auto& p : polls) {
    EXPECT_EQ(edge.Update(p.holds, 600, t0 + seconds(p.at_seconds)), p.fires) << "at " << p.at_seconds;
  }
  // With cooldown 0, a fresh trigger fires on each false-to-true change, even when repeated at the
  // same instant.
  EdgeTrigger no_cooldown;
  EXPECT_FALSE(no_cooldown.Update(false, 0, t0));
  EXPECT_TRUE(no_cooldown.Update(true, 0, t0));
  EXPECT_FALSE(no_cooldown.Update(false, 0, t0));
  EXPECT_TRUE(no_cooldown.Update(true, 0, t0));
}

// Stop must not wait for a watcher's hour-long timer to run out.
TEST(SystemClock, StopCutsAWaitShortAndPastDeadlinesReturnAtOnce) {
  auto clock = SystemClock();
  EXPECT_TRUE(clock->WaitUntil(clock->Now() - seconds(1), std::stop_token{}));
  // Starting at -1 lets the check tell a returned false, stored as 0, from the waiter never having
  // stored anything.
  std::atomic<int> result{-1};
  std::jthread waiter([&](std::stop_token stop) { result = clock->WaitUntil(clock->Now() + std::chrono::hours(1), stop); });
  // The stop may be requested before WaitUntil starts waiting, so the expected 0 also covers a
  // stop that is already set on entry.
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(result, 0);
}

// Go duration style keeps lower units as zeros once a larger unit appears: 300 s is 5m0s, and 3725
// s = 3600 + 120 + 5 is 1h2m5s.
TEST(FormatDuration, LikeGo) {
  EXPECT_EQ(FormatDuration(seconds(45)), "45s");
  EXPECT_EQ(FormatDuration(seconds(300)), "5m0s");
  EXPECT_EQ(FormatDuration(seconds(3600)), "1h0m0s");
  EXPECT_EQ(FormatDuration(seconds(3725)), "1h2m5s");
}

}  // namespace
}  // namespace qel::taskmanager
