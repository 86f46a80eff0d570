/*
 * Runs one watcher thread per automatic task, kept in watchers_ by task id under mu_. Start and
 * RestartTask build each watcher through StartWatcherLocked from a WatcherSetup copied under the
 * lock; Watch then picks an interval, cron or polled loop by trigger type, and each loop waits on
 * the injected Clock until a stop is requested. A loop that decides to run calls Fire, which
 * starts one thread per run and keeps it in firings_ under a second mutex, pruning finished ones.
 * Stop, StopTask and RestartTask move threads out of the map under mu_ and join them only after
 * releasing it, so a watcher busy in an evaluation never blocks a caller holding the lock.
 */
#include "taskmanager/scheduler.h"

#include <fmt/format.h>

#include "taskmanager/cron.h"
#include "taskmanager/edge_trigger.h"
#include "utils/logging.h"
#include "utils/quote.h"

namespace qel::taskmanager {
namespace {

using utils::GoQuote;
using utils::SystemTime;

// The cooldown comes from the sub-record that matches the trigger type; interval, cron and other
// types, or a matching type whose sub-record is absent, give 0.
int64_t CooldownOf(const Trigger& t) {
  if (t.type == kTriggerMonitor && t.monitor) return t.monitor->cooldown_seconds;
  if (t.type == kTriggerEvent && t.event) return t.event->cooldown_seconds;
  if (t.type == kTriggerAI && t.ai) return t.ai->cooldown_seconds;
  return 0;
}

// The first point of the grid `start + k * period` that lies after `now`: ticks
// missed while the watcher was busy or the machine slept are merged into one.
SystemTime NextTick(SystemTime previous, std::chrono::nanoseconds period, SystemTime now) {
  SystemTime next = previous + period;
  if (next <= now) {
    // Integer division of the durations counts whole periods missed. Example: previous 0s, period
    // 10s, now 35s gives next 10s, behind (25/10)+1 = 3, next 40s. When now equals next exactly,
    // behind is 1, so the result always lies after now.
    auto behind = (now - next) / period + 1;
    next += behind * period;
  }
  return next;
}

}  // namespace

std::string FormatDuration(std::chrono::seconds d) {
  int64_t s = d.count();
  // Example: 3725 gives "1h2m5s" (3725/3600 = 1, 125/60 = 2, 3725%60 = 5); -90 gives "-1m30s"
  // because the sign is split off first and the magnitude formatted alone.
  std::string sign = s < 0 ? "-" : "";
  if (s < 0) s = -s;
  if (s < 60) return fmt::format("{}{}s", sign, s);
  if (s < 3600) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
  return fmt::format("{}{}h{}m{}s", sign, s / 3600, (s % 3600) / 60, s % 60);
}

TaskScheduler::TaskScheduler(TaskManager& tasks, RunCallback execute, std::shared_ptr<Clock> clock)
    : tasks_(tasks), execute_(std::move(execute)), clock_(std::move(clock)) {}

TaskScheduler::~TaskScheduler() { Stop(); }

void TaskScheduler::SetEvaluator(std::shared_ptr<TriggerEvaluator> evaluator) {
  std::lock_guard lock(mu_);
  evaluator_ = std::move(evaluator);
}

void TaskScheduler::SetPollInterval(std::chrono::nanoseconds interval) {
  // Rejecting zero also keeps NextTick from dividing by a zero period in watchers started later.
  if (interval <= std::chrono::nanoseconds::zero()) return;
  std::lock_guard lock(mu_);
  poll_interval_ = interval;
}

bool TaskScheduler::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::vector<int64_t> TaskScheduler::WatchedTaskIDs() const {
  std::lock_guard lock(mu_);
  std::vector<int64_t> ids;
  for (const auto& [id, thread] : watchers_) ids.push_back(id);
  return ids;
}

void TaskScheduler::Start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  // The task store is read while mu_ is held, the lock order the header requires.
  for (const auto& task : tasks_.GetAllTasks()) {
    if (IsAuto(task.trigger)) StartWatcherLocked(task);
  }
  QEL_LOG("[Scheduler] Started with {} auto-trigger tasks", watchers_.size());
}

void TaskScheduler::Stop() {
  std::map<int64_t, std::jthread> stopping;
  {
    std::lock_guard lock(mu_);
    // Swapping leaves watchers_ empty for a later Start and moves the threads out so they can be
    // joined without mu_.
    stopping.swap(watchers_);
    if (running_) QEL_LOG("[Scheduler] Stopped all tasks");
    running_ = false;
  }
  // Every watcher is asked to stop before any is joined, so they wind down together instead of one
  // after another.
  for (auto& [id, thread] : stopping) thread.request_stop();
  stopping.clear();  // joins, outside the lock: a watcher may be inside an evaluation
  // Runs are joined only after the watchers are gone, so none of the stopped watchers can add a
  // firing after firings_ has been drained.
  JoinFirings();
}

void TaskScheduler::RestartTask(int64_t task_id) {
  // Declared outside the locked block so the old watcher is joined only after mu_ is released.
  std::jthread old;
  {
    std::lock_guard lock(mu_);
    if (auto it = watchers_.find(task_id); it != watchers_.end()) {
      old = std::move(it->second);
      // Erasing before StartWatcherLocked matters: assigning a new jthread over a live one would
      // stop and join it while mu_ is held.
      watchers_.erase(it);
      old.request_stop();
    }
    // A watcher is started even when the scheduler is not running.
    if (auto task = tasks_.GetTaskByID(task_id); task && IsAuto(task->trigger)) StartWatcherLocked(*task);
  }
}

void TaskScheduler::StopTask(int64_t task_id) {
  std::jthread old;
  std::lock_guard lock(mu_);
  if (auto it = watchers_.find(task_id); it != watchers_.end()) {
    old = std::move(it->second);
    watchers_.erase(it);
    old.request_stop();
  }
  // `old` is joined after the lock is released (destroyed first, in reverse order).
}

void TaskScheduler::StartWatcherLocked(const Task& task) {
  // The copy freezes the task, evaluator and poll interval; later setter calls or task edits do
  // not reach this watcher.
  WatcherSetup setup{task, evaluator_, poll_interval_};
  watchers_[task.id] = std::jthread([this, setup = std::move(setup)](std::stop_token stop) { Watch(setup, stop); });
}

void TaskScheduler::Watch(const WatcherSetup& setup, std::stop_token stop) {
  const Trigger& trigger = *setup.task.trigger;
  if (trigger.type == kTriggerInterval) {
    WatchInterval(setup.task, stop);
  } else if (trigger.type == kTriggerCron) {
    WatchCron(setup.task, stop);
  } else if (trigger.type == kTriggerMonitor || trigger.type == kTriggerEvent || trigger.type == kTriggerAI) {
    WatchPolled(setup, stop);
  } else {
    QEL_LOG("[Scheduler] Task ID={} unknown trigger type {}, ignored", setup.task.id, GoQuote(trigger.type));
  }
}

void TaskScheduler::WatchInterval(const Task& task, std::stop_token stop) {
  const int64_t seconds = task.trigger->interval_seconds;
  // A non-positive interval ends the thread at once; its entry stays in watchers_ until stopped.
  if (seconds <= 0) return;
  const std::chrono::seconds period(seconds);
  QEL_LOG("[Scheduler] Task ID={} interval={}", task.id, FormatDuration(period));
  // The first run comes one full period after the watcher starts, not immediately.
  SystemTime next = clock_->Now() + period;
  while (clock_->WaitUntil(next, stop)) {
    Fire(task.id, kTriggerInterval, stop);
    // The next tick is taken from the previous grid point rather than from now, so time spent in
    // Fire does not shift the schedule.
    next = NextTick(next, period, clock_->Now());
  }
}

void TaskScheduler::WatchCron(const Task& task, std::stop_token stop) {
  const std::string& expr = task.trigger->cron_expr;
  auto schedule = ParseCron(expr);
  if (!schedule) {
    QEL_LOG("[Scheduler] Task ID={} invalid cron {}: {}", task.id, GoQuote(expr), schedule.error().message());
    return;
  }
  QEL_LOG("[Scheduler] Task ID={} cron={}", task.id, GoQuote(expr));
  while (true) {
    // Each wait is computed from the current time, so occurrences missed during a long wait are
    // skipped rather than replayed.
    auto next = schedule->Next(clock_->Now());
    if (!next) {
      QEL_LOG("[Scheduler] Task ID={} cron {} produced no next time, stopping", task.id, GoQuote(expr));
      return;
    }
    if (!clock_->WaitUntil(*next, stop)) return;
    Fire(task.id, kTriggerCron, stop);
  }
}

void TaskScheduler::WatchPolled(const WatcherSetup& setup, std::stop_token stop) {
  const Trigger& trigger = *setup.task.trigger;
  if (!setup.evaluator || setup.poll_interval <= std::chrono::nanoseconds::zero()) {
    QEL_LOG("[Scheduler] Task ID={} trigger {} has no evaluator/poll interval, ignored", setup.task.id,
            GoQuote(trigger.type));
    return;
  }
  // Edge state is per watcher, so a restart forgets any earlier rising edge and cooldown.
  EdgeTrigger edge;
  SystemTime next = clock_->Now() + setup.poll_interval;
  while (clock_->WaitUntil(next, stop)) {
    bool holds = setup.evaluator->Evaluate(trigger);
    // The time is read after the evaluation, which may take long, and serves both the cooldown
    // check and the next tick.
    SystemTime now = clock_->Now();
    if (edge.Update(holds, CooldownOf(trigger), now)) Fire(setup.task.id, trigger.type, stop);
    next = NextTick(next, setup.poll_interval, now);
  }
}

void TaskScheduler::Fire(int64_t task_id, std::string_view via, const std::stop_token& stop) {
  // A watcher stopped while it waited for an evaluation no longer fires.
  if (stop.stop_requested()) return;
  QEL_LOG("[Scheduler] Triggering task ID={} via {}", task_id, via);
  if (!execute_) return;
  // The shared flag lets later calls tell a finished run apart without joining it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(firings_mu_);
  // Erasing a Firing destroys its jthread, which joins; only runs already marked done are removed,
  // so this join returns promptly.
  std::erase_if(firings_, [](const Firing& f) { return f.done->load(); });  // joins finished ones
  firings_.push_back(Firing{std::jthread([this, task_id, done] {
                              execute_(task_id);
                              // Set only after the callback returns, so a pruned thread is never
                              // joined mid-run.
                              done->store(true);
                            }),
                            done});
}

void TaskScheduler::JoinFirings() {
  std::vector<Firing> pending;
  {
    std::lock_guard lock(firings_mu_);
    // Swapping lets the joins below wait on running callbacks without holding firings_mu_, so Fire
    // is not blocked meanwhile.
    pending.swap(firings_);
  }
  pending.clear();
}

}  // namespace qel::taskmanager
