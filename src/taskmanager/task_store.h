// TaskManager: the stored tasks in "tasks.json" in the data folder, and the
// run-record store (TaskRunManager) that belongs to them.
//
// Loading brings tasks of older formats up to date (task_migration.h): flat
// script lists become steps (written back at once), untyped steps become script
// steps, and tasks without a trigger get one; the last two are written with the
// next change. Every change catches up with the file first when another process
// wrote it, and writes the whole list; a failed save returns its error but the
// change stays in memory for the next save. A file that exists but cannot be read
// is logged, the store starts empty and that file is never overwritten.
//
// Default values of "password" parameters are kept protected (utils::Encrypt) in
// memory and on file, and handed out in clear.
//
// Thread-safe. Lock order: a caller's own lock (the scheduler's) before this
// store's; the store never calls out while holding its lock.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "taskmanager/clock.h"
#include "taskmanager/task_model.h"
#include "taskmanager/task_run_store.h"
#include "utils/error.h"
#include "utils/json_list_file.h"

namespace qel::taskmanager {

// What a creation or a full update sets.
struct TaskDefinition {
  std::string name;
  std::string description;
  std::vector<TaskParam> params;
  std::vector<TaskStep> steps;
  std::optional<std::vector<int64_t>> connection_ids;
  std::optional<Trigger> trigger;
  bool use_sudo = false;
  bool ai_auto_approve = false;
  std::string pipeline_script;
};

class TaskManager {
 public:
  // NewTaskManager: the run-record store first, then the tasks, in the data folder.
  static Result<std::unique_ptr<TaskManager>> Open(std::shared_ptr<Clock> clock = SystemClock());
  static Result<std::unique_ptr<TaskManager>> OpenIn(const std::filesystem::path& data_dir,
                                                     std::shared_ptr<Clock> clock = SystemClock());

  // A new task with the next id; no trigger means a manual one that is off. On a
  // failed save: "failed to save task: ..." (the task stays and its id is used).
  Result<Task> CreateTask(const TaskDefinition& definition);

  std::vector<Task> GetAllTasks() const;
  Result<Task> GetTaskByID(int64_t id) const;  // "task not found"

  // Replaces the definition's fields (the trigger as given, also when absent)
  // and updated_at; id, created_at, last_executed_at and legacy fields stay.
  Result<void> UpdateTask(int64_t id, const TaskDefinition& definition);
  Result<void> DeleteTask(int64_t id);  // run records stay
  Result<void> UpdateLastExecutedAt(int64_t id);

  // No trigger means a manual one that is off.
  Result<void> SetTaskTrigger(int64_t id, const std::optional<Trigger>& trigger);
  // Both give a task without a trigger a manual one first.
  Result<void> SetTaskAutoEnabled(int64_t id, bool enabled);
  Result<void> SetTaskAutoInterval(int64_t id, int64_t seconds);  // makes it an interval trigger, unchecked

  // Run records, passed through to the run-record store.
  TaskRunManager& runs() { return *runs_; }
  Result<std::vector<TaskRunRecord>> GetTaskRunRecords(int64_t task_id) const {
    return runs_->GetRecordsByTaskID(task_id);
  }
  std::optional<TaskRunRecord> GetTaskRunRecordByID(int64_t id) const { return runs_->GetRecordByID(id); }
  TaskRunRecord CreateTaskRunRecord(int64_t task_id, const std::string& task_name) {
    return runs_->CreateRecord(task_id, task_name);
  }
  void UpdateTaskRunRecord(int64_t id, const std::string& status, const std::string& output, int64_t exit_code,
                           const std::optional<std::vector<std::string>>& exec_steps) {
    runs_->UpdateRecord(id, status, output, exit_code, exec_steps);
  }
  void AddTaskRunExecStep(int64_t id, const std::string& line) { runs_->AddExecStep(id, line); }
  void UpdateTaskRunStatus(int64_t id, const std::string& status) { runs_->UpdateRecordStatus(id, status); }
  void SetTaskRunAIAnalysis(int64_t id, const std::string& text) { runs_->SetTaskRunAIAnalysis(id, text); }

 private:
  TaskManager(const std::filesystem::path& file, std::shared_ptr<Clock> clock,
              std::unique_ptr<TaskRunManager> runs);

  void Load();
  void ResetNextID();
  // After the list was replaced by a newer file: the load migration and the next id.
  void Reloaded();
  // Saves after applying `mutate` to the (fresh) list; logs "Saved %d tasks to file".
  Result<void> Save(const std::function<void(std::vector<Task>&)>& mutate);
  // Whether a task with `id` exists, reading the file again when another process
  // changed it.
  bool Knows(int64_t id);
  // Changes the task with `id`: "task not found", or `save_context` + the save error.
  Result<void> ChangeTask(int64_t id, std::string_view save_context, const std::function<void(Task&)>& change);

  std::shared_ptr<Clock> clock_;
  mutable std::shared_mutex mu_;
  std::vector<Task> tasks_;
  int64_t next_id_ = 1;
  utils::JsonListFile<Task> file_;
  std::unique_ptr<TaskRunManager> runs_;
};

}  // namespace qel::taskmanager
