/*
 * Keeps task run records in a vector mirrored to a JSON list file and guarded by mu_. Creation
 * appends through Save. Every later change goes through ChangeRecord, which reloads the file when
 * the id is missing and passes Save a callback that edits one record and returns its index.
 * Readers take the shared lock and copy from memory without reading the file.
 */
#include "taskmanager/task_run_store.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::taskmanager {

namespace {
constexpr mode_t kRecordFileMode = 0600;
}

TaskRunManager::TaskRunManager(const std::filesystem::path& file, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)),
      file_(file, kRecordFileMode, "failed to read task run records", "failed to decode task run records") {}

Result<std::unique_ptr<TaskRunManager>> TaskRunManager::Open(std::shared_ptr<Clock> clock) {
  auto dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  return OpenIn(dir, std::move(clock));
}

Result<std::unique_ptr<TaskRunManager>> TaskRunManager::OpenIn(const std::filesystem::path& data_dir,
                                                               std::shared_ptr<Clock> clock) {
  // Only a data folder that cannot be created stops opening; an unreadable records file below is
  // logged and the store starts with an empty list.
  if (auto made = utils::MakeDirs(data_dir, 0755); !made) {
    QEL_LOG("Failed to create data directory: {}", made.error().message());
    return Fail(Error::Wrap("failed to create data directory", made.error()));
  }
  std::unique_ptr<TaskRunManager> store(
      new TaskRunManager(data_dir / "task_run_records.json", std::move(clock)));
  if (auto loaded = store->file_.Load()) {
    store->records_ = std::move(*loaded);
  } else {
    QEL_LOG("Failed to load task run records: {}", loaded.error().message());
  }
  store->ResetNextID();
  return store;
}

// Example: records with ids 3 and 7 give 8, but if this process had already reached 10 it keeps
// 10.
void TaskRunManager::ResetNextID() {
  int64_t highest = 0;
  for (const auto& r : records_) highest = std::max(highest, r.id);
  // Never hand out an id twice in one process, even if another process removed records.
  next_id_ = std::max(next_id_, highest + 1);
}

// Callers hold mu_ exclusively; ResetNextID is the step passed for a list read again from the
// file, so next_id_ matches what `mutate` then sees.
void TaskRunManager::Save(const std::function<std::optional<size_t>(std::vector<TaskRunRecord>&)>& mutate) {
  // Runs change one record at a time; only that record is encoded again.
  if (auto saved = file_.CommitOne(records_, [this] { ResetNextID(); }, mutate); !saved) {
    QEL_LOG("Failed to save task run records: {}", saved.error().message());
  }
}

TaskRunRecord TaskRunManager::CreateRecord(int64_t task_id, const std::string& task_name) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  TaskRunRecord created;
  // The id is taken inside the callback, after next_id_ has been recomputed for the list being
  // appended to, and the returned index is the last slot.
  Save([&](std::vector<TaskRunRecord>& records) {
    created = TaskRunRecord{};
    created.id = next_id_++;
    created.task_id = task_id;
    created.task_name = task_name;
    created.status = kRunWaiting;
    created.exit_code = -1;
    created.exec_steps = std::vector<std::string>{};
    created.created_at = now;
    records.push_back(created);
    return std::optional<size_t>(records.size() - 1);
  });
  return created;
}

// Filters only the in-memory list, so records another process wrote since this one last loaded or
// saved are not included; ids of 0 or below are refused before locking.
Result<std::vector<TaskRunRecord>> TaskRunManager::GetRecordsByTaskID(int64_t task_id) const {
  if (task_id <= 0) return Fail(fmt::format("invalid task ID: {}", task_id));
  std::shared_lock lock(mu_);
  std::vector<TaskRunRecord> out;
  for (const auto& r : records_) {
    if (r.task_id == task_id) out.push_back(r);
  }
  return out;
}

std::optional<TaskRunRecord> TaskRunManager::GetRecordByID(int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& r : records_) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

// The exclusive lock spans the lookup, the possible reload and the save, so no other change in
// this process can interleave.
void TaskRunManager::ChangeRecord(int64_t id, const std::function<void(TaskRunRecord&)>& change) {
  std::unique_lock lock(mu_);
  auto find = [id](std::vector<TaskRunRecord>& records) {
    return std::find_if(records.begin(), records.end(), [id](const auto& r) { return r.id == id; });
  };
  if (find(records_) == records_.end()) {
    // Another process may have created it since this one last read the file.
    if (auto refreshed = file_.Refresh(records_, [this] { ResetNextID(); }); !refreshed) {
      QEL_LOG("Failed to reload task run records: {}", refreshed.error().message());
    }
    if (find(records_) == records_.end()) return;
  }
  // Looked up again in the list Save hands over, which may differ from records_ above; if the
  // record has vanished, nullopt is returned and `change` is not applied.
  Save([&](std::vector<TaskRunRecord>& records) -> std::optional<size_t> {
    auto it = find(records);
    if (it == records.end()) return std::nullopt;
    change(*it);
    return static_cast<size_t>(it - records.begin());
  });
}

void TaskRunManager::UpdateRecord(int64_t id, const std::string& status, const std::string& output,
                                  int64_t exit_code,
                                  const std::optional<std::vector<std::string>>& exec_steps) {
  ChangeRecord(id, [&](TaskRunRecord& r) {
    r.status = status;
    r.output = output;
    r.exit_code = exit_code;
    if (exec_steps) r.exec_steps = *exec_steps;
  });
}

void TaskRunManager::UpdateRecordStatus(int64_t id, const std::string& status) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  ChangeRecord(id, [&](TaskRunRecord& r) {
    r.status = status;
    // Example: "running" stamps start_time, "failed" stamps end_time, and "waiting" or any other
    // status stamps neither and leaves earlier times in place.
    if (status == kRunRunning) r.start_time = now;
    if (status == kRunSuccess || status == kRunFailed) r.end_time = now;
  });
}

void TaskRunManager::AddExecStep(int64_t id, const std::string& line) {
  ChangeRecord(id, [&](TaskRunRecord& r) {
    // A record read with exec_steps null gets an empty list first, so the first line has somewhere
    // to go.
    if (!r.exec_steps) r.exec_steps.emplace();
    r.exec_steps->push_back(line);
  });
}

void TaskRunManager::SetTaskRunAIAnalysis(int64_t id, const std::string& text) {
  ChangeRecord(id, [&](TaskRunRecord& r) { r.ai_analysis = text; });
}

}  // namespace qel::taskmanager
