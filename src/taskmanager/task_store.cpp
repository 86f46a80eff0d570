/*
 * Keeps the task list in memory, mirrored to a JSON list file, and owns the run-record store
 * opened beside it. Every mutator takes the exclusive lock and goes through Save, which commits
 * the whole list with Reloaded as the step for a list read again from the file. ChangeTask adds an
 * existence check through Knows and a second lookup inside the commit. Password parameter defaults
 * are encrypted by ProtectParams before the lock and decrypted by Reveal on each copy handed out.
 */
#include "taskmanager/task_store.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "taskmanager/task_migration.h"
#include "utils/logging.h"
#include "utils/paths.h"
#include "utils/secret.h"

namespace qel::taskmanager {
namespace {

constexpr mode_t kTaskFileMode = 0600;
constexpr std::string_view kPasswordType = "password";

// Password defaults are stored protected; values already protected stay as they are.
Result<std::vector<TaskParam>> ProtectParams(std::vector<TaskParam> params) {
  for (auto& p : params) {
    if (p.type != kPasswordType || p.default_value.empty() || utils::IsEncrypted(p.default_value)) continue;
    p.default_value = QEL_TRY_WRAP(utils::Encrypt(p.default_value), "failed to protect password parameter");
  }
  return params;
}

// The copy handed out carries clear text; a value that cannot be opened (another
// user's key) is handed out as stored.
Task Reveal(Task task) {
  for (auto& p : task.params) {
    if (p.type != kPasswordType || !utils::IsEncrypted(p.default_value)) continue;
    if (auto plain = utils::Decrypt(p.default_value)) p.default_value = std::move(*plain);
  }
  return task;
}

// The in-memory part of the load migration: untyped steps become script steps
// and every task gets a trigger.
void NormalizeLoaded(std::vector<Task>& tasks) {
  for (auto& t : tasks) {
    MigrateSteps(t.steps);
    // A trigger already present is kept; only tasks without one get one built from the legacy
    // fields.
    if (!t.trigger) t.trigger = TriggerFromLegacyFields(t);
  }
}

Error NotFound() { return Error::Of(kErrNotFound, "task not found"); }

}  // namespace

TaskManager::TaskManager(const std::filesystem::path& file, std::shared_ptr<Clock> clock,
                         std::unique_ptr<TaskRunManager> runs)
    : clock_(std::move(clock)),
      file_(file, kTaskFileMode, "failed to read tasks file", "failed to unmarshal tasks"),
      runs_(std::move(runs)) {}

Result<std::unique_ptr<TaskManager>> TaskManager::Open(std::shared_ptr<Clock> clock) {
  auto dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  return OpenIn(dir, std::move(clock));
}

Result<std::unique_ptr<TaskManager>> TaskManager::OpenIn(const std::filesystem::path& data_dir,
                                                         std::shared_ptr<Clock> clock) {
  // The run-record store opens first and its failure aborts; a tasks file that fails to load below
  // only leaves the list empty.
  auto runs = TaskRunManager::OpenIn(data_dir, clock);
  if (!runs) {
    QEL_LOG("Failed to initialize TaskRunManager: {}", runs.error().message());
    return Fail(Error::Wrap("failed to initialize TaskRunManager", runs.error()));
  }
  std::unique_ptr<TaskManager> store(new TaskManager(data_dir / "tasks.json", std::move(clock), std::move(*runs)));
  store->Load();
  return store;
}

void TaskManager::Load() {
  std::error_code ec;
  // Only adds a log line; the empty file still goes through file_.Load below.
  if (std::filesystem::exists(file_.path(), ec) && std::filesystem::file_size(file_.path(), ec) == 0 && !ec) {
    QEL_LOG("Tasks file is empty");
  }
  auto loaded = file_.Load();
  if (!loaded) {
    QEL_LOG("Failed to load tasks from file: {}", loaded.error().message());
    // Returning here leaves tasks_ empty and next_id_ at its initial 1.
    return;
  }
  tasks_ = std::move(*loaded);
  int migrated = 0;
  for (auto& t : tasks_) migrated += MigrateLegacyScripts(t) ? 1 : 0;
  if (migrated > 0) {
    // Written at once, before the in-memory normalisation, so the file loses its
    // flat script lists only in favour of the steps that replace them.
    if (auto saved = file_.Commit(tasks_, [] {}, [](auto&) {}); saved) {
      QEL_LOG("Migrated {} tasks to new Steps format", migrated);
    } else {
      QEL_LOG("Failed to save migrated tasks: {}", saved.error().message());
    }
  }
  NormalizeLoaded(tasks_);
  ResetNextID();
}

void TaskManager::Reloaded() {
  // Unlike Load this never writes on its own: through Save the migrated list goes out with the
  // change that follows, through Knows it stays in memory.
  for (auto& t : tasks_) MigrateLegacyScripts(t);
  NormalizeLoaded(tasks_);
  ResetNextID();
}

// Example: tasks 2 and 5 give 6, unless this process already reached a higher id, which it keeps
// so ids removed by another process are not reused.
void TaskManager::ResetNextID() {
  int64_t highest = 0;
  for (const auto& t : tasks_) highest = std::max(highest, t.id);
  next_id_ = std::max(next_id_, highest + 1);
}

// Callers must hold mu_ exclusively, since a reload may replace tasks_ and `mutate` edits it.
Result<void> TaskManager::Save(const std::function<void(std::vector<Task>&)>& mutate) {
  QEL_TRY(file_.Commit(tasks_, [this] { Reloaded(); }, mutate));
  QEL_LOG("Saved {} tasks to file", tasks_.size());
  return {};
}

Result<Task> TaskManager::CreateTask(const TaskDefinition& d) {
  auto params = QEL_TRY(ProtectParams(d.params));
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  Task created;
  auto saved = Save([&](std::vector<Task>& tasks) {
    created = Task{};
    // Taken inside the callback, after Save has caught up with the file, so it stays above ids
    // another process added.
    created.id = next_id_++;
    created.name = d.name;
    created.description = d.description;
    created.params = params;
    created.steps = d.steps;
    created.connection_ids = d.connection_ids;
    // Unlike UpdateTask, an absent trigger becomes a disabled manual one here.
    created.trigger = d.trigger ? *d.trigger : ManualTrigger();
    created.use_sudo = d.use_sudo;
    created.ai_auto_approve = d.ai_auto_approve;
    created.pipeline_script = d.pipeline_script;
    created.created_at = now;
    created.updated_at = now;
    tasks.push_back(created);
  });
  if (!saved) return Fail(Error::Wrap("failed to save task", saved.error()));
  QEL_LOG("Created task: ID={}, Name={}", created.id, created.name);
  // The caller gets clear text while the stored task keeps protected defaults.
  return Reveal(std::move(created));
}

std::vector<Task> TaskManager::GetAllTasks() const {
  std::shared_lock lock(mu_);
  std::vector<Task> out;
  out.reserve(tasks_.size());
  // Every call decrypts the password defaults again; the stored list is not changed.
  for (const auto& t : tasks_) out.push_back(Reveal(t));
  return out;
}

Result<Task> TaskManager::GetTaskByID(int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& t : tasks_) {
    if (t.id == id) return Reveal(t);
  }
  return Fail(NotFound());
}

// Callers hold mu_ exclusively because Refresh may replace tasks_; the file is read only when the
// id is missing from memory.
bool TaskManager::Knows(int64_t id) {
  auto known = [&] { return std::any_of(tasks_.begin(), tasks_.end(), [id](const Task& t) { return t.id == id; }); };
  if (known()) return true;
  // Another process may have created it since this one last read the file.
  if (auto refreshed = file_.Refresh(tasks_, [this] { Reloaded(); }); !refreshed) {
    QEL_LOG("Failed to reload tasks: {}", refreshed.error().message());
  }
  return known();
}

Result<void> TaskManager::ChangeTask(int64_t id, std::string_view save_context,
                                     const std::function<void(Task&)>& change) {
  // An unknown id fails here without a write.
  if (!Knows(id)) return Fail(NotFound());
  bool found = false;
  auto saved = Save([&](std::vector<Task>& tasks) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [id](const Task& t) { return t.id == id; });
    found = it != tasks.end();
    if (found) change(*it);
  });
  // Checked before the save result, so a task removed meanwhile reports "task not found" even if
  // the write also failed.
  if (!found) return Fail(NotFound());  // another process removed it meanwhile
  if (!saved) return Fail(Error::Wrap(save_context, saved.error()));
  return {};
}

Result<void> TaskManager::UpdateTask(int64_t id, const TaskDefinition& d) {
  auto params = QEL_TRY(ProtectParams(d.params));
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  QEL_TRY(ChangeTask(id, "failed to save updated task", [&](Task& t) {
    t.name = d.name;
    t.description = d.description;
    t.params = params;
    t.steps = d.steps;
    t.connection_ids = d.connection_ids;
    // An absent trigger stays absent; the next load or reload gives the task one built from its
    // legacy fields.
    t.trigger = d.trigger;
    t.use_sudo = d.use_sudo;
    t.ai_auto_approve = d.ai_auto_approve;
    t.pipeline_script = d.pipeline_script;
    t.updated_at = now;
  }));
  QEL_LOG("Updated task: ID={}", id);
  return {};
}

Result<void> TaskManager::DeleteTask(int64_t id) {
  std::unique_lock lock(mu_);
  if (!Knows(id)) return Fail(NotFound());
  auto saved = Save([id](std::vector<Task>& tasks) {
    // If another process already removed the task, nothing is erased, yet the list is still
    // written and the call succeeds.
    std::erase_if(tasks, [id](const Task& t) { return t.id == id; });
  });
  if (!saved) return Fail(Error::Wrap("failed to save tasks after deletion", saved.error()));
  QEL_LOG("Deleted task: ID={}", id);
  return {};
}

Result<void> TaskManager::UpdateLastExecutedAt(int64_t id) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  return ChangeTask(id, "failed to save task after updating execution time", [&](Task& t) {
    t.last_executed_at = now;
    t.updated_at = now;
  });
}

Result<void> TaskManager::SetTaskTrigger(int64_t id, const std::optional<Trigger>& trigger) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  // Resolved before the lock; the log then shows the type of ManualTrigger() when none was given.
  Trigger stored = trigger ? *trigger : ManualTrigger();
  std::unique_lock lock(mu_);
  QEL_TRY(ChangeTask(id, "failed to save task", [&](Task& t) {
    t.trigger = stored;
    t.updated_at = now;
  }));
  QEL_LOG("Task ID={} trigger set to {}", id, stored.type);
  return {};
}

Result<void> TaskManager::SetTaskAutoEnabled(int64_t id, bool enabled) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  QEL_TRY(ChangeTask(id, "failed to save task", [&](Task& t) {
    if (!t.trigger) t.trigger = ManualTrigger();
    // Only the flag changes: enabling a manual trigger still leaves IsAuto false, since that needs
    // a type other than "" and "manual".
    t.trigger->enabled = enabled;
    t.updated_at = now;
  }));
  QEL_LOG("Task ID={} auto-enabled set to {}", id, enabled);
  return {};
}

Result<void> TaskManager::SetTaskAutoInterval(int64_t id, int64_t seconds) {
  std::string now = utils::FormatLocalTime(clock_->Now());
  std::unique_lock lock(mu_);
  QEL_TRY(ChangeTask(id, "failed to save task", [&](Task& t) {
    if (!t.trigger) t.trigger = ManualTrigger();
    // Sets type and seconds but not `enabled`, so a task given ManualTrigger stays off until
    // SetTaskAutoEnabled(true); the monitor, event and ai sub-records are kept.
    t.trigger->type = kTriggerInterval;
    t.trigger->interval_seconds = seconds;
    t.updated_at = now;
  }));
  QEL_LOG("Task ID={} auto-interval set to {} seconds", id, seconds);
  return {};
}

}  // namespace qel::taskmanager
