// TaskScheduler: starts tasks whose trigger is automatic. Interval and cron
// triggers run by the clock; monitor, event and AI triggers are polled through a
// TriggerEvaluator and fire on a rising edge (edge_trigger.h).
//
// One watcher thread per automatic task works on a copy of the task taken when
// the watcher started; changes reach it only through RestartTask. A firing hands
// the task id to the run callback on a thread of its own and never waits for
// earlier runs, so runs of one task may overlap.
//
// Thread-safe. Lock order: the scheduler's mutex, then the task store's lock.
// The run callback and the evaluator are never called with the mutex held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "taskmanager/clock.h"
#include "taskmanager/task_model.h"
#include "taskmanager/task_store.h"

namespace qel::taskmanager {

// Decides whether a "monitor", "event" or "ai" trigger holds now. Called from
// several watchers at once, so implementations must be thread-safe. A failing
// evaluation is the implementation's to report; it answers false.
class TriggerEvaluator {
 public:
  virtual ~TriggerEvaluator() = default;
  virtual bool Evaluate(const Trigger& trigger) = 0;
};

// Starts a run of the task; should return promptly.
using RunCallback = std::function<void(int64_t task_id)>;

class TaskScheduler {
 public:
  static constexpr std::chrono::seconds kDefaultPollInterval{60};

  // `tasks` must outlive the scheduler.
  TaskScheduler(TaskManager& tasks, RunCallback execute, std::shared_ptr<Clock> clock = SystemClock());
  // Stops and joins every thread.
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Both affect only watchers started afterwards. A poll interval <= 0 is ignored.
  void SetEvaluator(std::shared_ptr<TriggerEvaluator> evaluator);
  void SetPollInterval(std::chrono::nanoseconds interval);

  // Starts a watcher for every automatic task; does nothing when running.
  void Start();
  // Stops every watcher and waits for them and for pending firings to end
  // (a watcher inside an evaluation ends when the evaluation returns). Runs
  // already handed to the callback are not touched.
  void Stop();
  // Replaces the task's watcher with one for the task as stored now (none when
  // the task is gone or not automatic), whether or not the scheduler is running.
  void RestartTask(int64_t task_id);
  // Stops the task's watcher, if any.
  void StopTask(int64_t task_id);

  bool running() const;
  // Tasks that currently have a watcher (ended watchers included until stopped).
  std::vector<int64_t> WatchedTaskIDs() const;

 private:
  // What a watcher needs, copied when it starts.
  struct WatcherSetup {
    Task task;
    std::shared_ptr<TriggerEvaluator> evaluator;
    std::chrono::nanoseconds poll_interval;
  };

  void StartWatcherLocked(const Task& task);
  void Watch(const WatcherSetup& setup, std::stop_token stop);
  void WatchInterval(const Task& task, std::stop_token stop);
  void WatchCron(const Task& task, std::stop_token stop);
  void WatchPolled(const WatcherSetup& setup, std::stop_token stop);
  void Fire(int64_t task_id, std::string_view via, const std::stop_token& stop);
  void JoinFirings();

  TaskManager& tasks_;
  RunCallback execute_;
  std::shared_ptr<Clock> clock_;

  mutable std::mutex mu_;
  std::shared_ptr<TriggerEvaluator> evaluator_;
  std::chrono::nanoseconds poll_interval_ = kDefaultPollInterval;
  std::map<int64_t, std::jthread> watchers_;
  bool running_ = false;

  // Threads that hand a firing to the callback; joined by Stop.
  struct Firing {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex firings_mu_;
  std::vector<Firing> firings_;
};

// Go's rendering of a duration of whole seconds: "45s", "5m0s", "1h0m0s".
std::string FormatDuration(std::chrono::seconds d);

}  // namespace qel::taskmanager
