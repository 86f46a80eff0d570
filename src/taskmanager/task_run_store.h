// TaskRunManager: the records of task runs, kept for ever in
// "task_run_records.json" in the data folder.
//
// A record is created "waiting" when a run is requested, gets progress lines
// while it runs, and ends "success" or "failed" with output and exit code.
// Changes never report errors to the caller: a failed save is logged, the change
// stays in memory and the next successful save writes it. A file that exists but
// could not be read is never overwritten (see utils/json_list_file.h).
//
// Thread-safe: one reader-writer lock guards the list, the next id and the file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "taskmanager/clock.h"
#include "taskmanager/task_model.h"
#include "utils/error.h"
#include "utils/json_list_file.h"

namespace qel::taskmanager {

class TaskRunManager {
 public:
  // Opens the store in the data folder (created when missing). A file that
  // cannot be read or decoded is logged and the store starts empty.
  static Result<std::unique_ptr<TaskRunManager>> Open(std::shared_ptr<Clock> clock = SystemClock());
  // The same on an explicit data folder.
  static Result<std::unique_ptr<TaskRunManager>> OpenIn(const std::filesystem::path& data_dir,
                                                        std::shared_ptr<Clock> clock = SystemClock());

  // A new "waiting" record with exit code -1 and no progress lines yet.
  TaskRunRecord CreateRecord(int64_t task_id, const std::string& task_name);

  // Copies of the task's records, oldest first; "invalid task ID: %d" for ids <= 0.
  Result<std::vector<TaskRunRecord>> GetRecordsByTaskID(int64_t task_id) const;

  // A copy of the record, or nullopt when there is none.
  std::optional<TaskRunRecord> GetRecordByID(int64_t id) const;

  // Sets status, output and exit code, and the progress lines only when given
  // (an empty list clears them). Sets no times. Unknown ids change nothing.
  void UpdateRecord(int64_t id, const std::string& status, const std::string& output, int64_t exit_code,
                    const std::optional<std::vector<std::string>>& exec_steps);

  // Sets the status, and start_time for "running" or end_time for "success" and
  // "failed". Unknown ids change nothing.
  void UpdateRecordStatus(int64_t id, const std::string& status);

  // Appends one progress line. Unknown ids change nothing.
  void AddExecStep(int64_t id, const std::string& line);

  // Stores the AI diagnosis of the run. Unknown ids change nothing.
  void SetTaskRunAIAnalysis(int64_t id, const std::string& text);

 private:
  TaskRunManager(const std::filesystem::path& file, std::shared_ptr<Clock> clock);

  // Runs `change` on the record with `id` (after catching up with the file) and
  // saves when it exists.
  void ChangeRecord(int64_t id, const std::function<void(TaskRunRecord&)>& change);
  // `mutate` returns the index of the record it changed or appended.
  void Save(const std::function<std::optional<size_t>(std::vector<TaskRunRecord>&)>& mutate);
  void ResetNextID();

  std::shared_ptr<Clock> clock_;
  mutable std::shared_mutex mu_;
  std::vector<TaskRunRecord> records_;
  int64_t next_id_ = 1;
  utils::JsonListFile<TaskRunRecord> file_;
};

}  // namespace qel::taskmanager
