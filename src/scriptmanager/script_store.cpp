/*
 * Stores scripts and their run records. Each list lives in memory and in a file in the data folder
 * (scripts.json, script_run_records.json); script bodies are separate files in the scripts folder.
 * Every change takes mu_ exclusively and hands a mutation to the file object, together with a
 * callback that keeps the next-id counter from falling. Changes to an existing record first check
 * its id, refreshing from the file on a miss. Readers take mu_ shared and never refresh. Open or
 * OpenIn builds the store, loads both files and sets the counters from the highest ids.
 */
#include "scriptmanager/script_store.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "utils/files.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::scriptmanager {
namespace {

constexpr mode_t kRecordFileMode = 0600;
constexpr mode_t kScriptFileMode = 0644;

// Any other language gets the txt extension, for example "ruby" gives "txt".
std::string_view ExtensionFor(std::string_view language) {
  if (language == "shell") return "sh";
  if (language == "python") return "py";
  if (language == "javascript") return "js";
  if (language == "powershell") return "ps1";
  return "txt";
}

Error ScriptNotFound() { return Error::Of(kErrNotFound, "script not found"); }
Error RunNotFound() { return Error::Of(kErrNotFound, "run record not found"); }
Error NameTaken(const std::string& name) { return Error::Msg(fmt::format("script name '{}' already exists", name)); }

template <typename T>
auto FindByID(std::vector<T>& list, int64_t id) {
  return std::find_if(list.begin(), list.end(), [id](const T& x) { return x.id == id; });
}

// Returns the highest id plus one: ids 3 and 7 give 8, and an empty list gives 1. Gaps left by
// deletions are not filled.
template <typename T>
int64_t NextIDAfter(const std::vector<T>& list) {
  int64_t highest = 0;
  for (const auto& x : list) highest = std::max(highest, x.id);
  return highest + 1;
}

}  // namespace

std::string ScriptFileName(int64_t id, std::string_view name, std::string_view language) {
  std::string safe(name);
  for (char& c : safe) {
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return fmt::format("{}_{}.{}", id, safe, ExtensionFor(language));
}

// A null clock falls back to the system clock; otherwise the given one decides every created_at,
// updated_at, started_at and finished_at.
ScriptManager::ScriptManager(const std::filesystem::path& data_dir, std::filesystem::path scripts_dir, NowFunc now)
    : now_(now ? std::move(now) : NowFunc([] { return std::chrono::system_clock::now(); })),
      scripts_file_(data_dir / "scripts.json", kRecordFileMode, "failed to read scripts file",
                    "failed to unmarshal scripts"),
      scripts_dir_(std::move(scripts_dir)),
      runs_file_(data_dir / "script_run_records.json", kRecordFileMode, "failed to read run records file",
                 "failed to unmarshal run records") {}

Result<std::unique_ptr<ScriptManager>> ScriptManager::Open(NowFunc now) {
  auto data_dir = QEL_TRY_WRAP(utils::GetDataDir(), "failed to get data directory");
  auto scripts_dir = utils::GetScriptsDir();
  if (!scripts_dir) {
    QEL_LOG("Failed to create script directory: {}", scripts_dir.error().message());
    return Fail(Error::Wrap("failed to create script directory", scripts_dir.error()));
  }
  return OpenIn(data_dir, *scripts_dir, std::move(now));
}

Result<std::unique_ptr<ScriptManager>> ScriptManager::OpenIn(const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& scripts_dir,
                                                             NowFunc now) {
  if (auto made = utils::MakeDirs(data_dir, 0755); !made) {
    QEL_LOG("Failed to create data directory: {}", made.error().message());
    return Fail(Error::Wrap("failed to create data directory", made.error()));
  }
  if (auto made = utils::MakeDirs(scripts_dir, 0755); !made) {
    QEL_LOG("Failed to create script directory: {}", made.error().message());
    return Fail(Error::Wrap("failed to create script directory", made.error()));
  }
  // Unreadable scripts make opening fail. Unreadable run records are only logged and leave the run
  // list empty.
  std::unique_ptr<ScriptManager> store(new ScriptManager(data_dir, scripts_dir, std::move(now)));
  auto scripts = store->scripts_file_.Load();
  if (!scripts) {
    QEL_LOG("Failed to load scripts: {}", scripts.error().message());
    return Fail(Error::Wrap("failed to load scripts", scripts.error()));
  }
  store->scripts_ = std::move(*scripts);
  if (auto runs = store->runs_file_.Load()) {
    store->runs_ = std::move(*runs);
  } else {
    QEL_LOG("Failed to load run records: {}", runs.error().message());
  }
  // Allowing a decrease sets the counters from the loaded lists alone, so scripts with ids 2 and 5
  // make the next id 6.
  store->ResetScriptID(true);
  store->ResetRunID(true);
  return store;
}

// With allow_decrease false the counter never goes down: a counter at 10 with a highest id of 5
// stays at 10, so ids already handed out in this process are not reused.
void ScriptManager::ResetScriptID(bool allow_decrease) {
  int64_t next = NextIDAfter(scripts_);
  next_script_id_ = allow_decrease ? next : std::max(next_script_id_, next);
}

void ScriptManager::ResetRunID(bool allow_decrease) {
  int64_t next = NextIDAfter(runs_);
  next_run_id_ = allow_decrease ? next : std::max(next_run_id_, next);
}

Result<void> ScriptManager::Reload() {
  std::unique_lock lock(mu_);
  // The list is cleared first. A missing scripts file therefore leaves the store empty and returns
  // an ENOENT error, and a failed load also leaves it empty.
  scripts_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(scripts_file_.path(), ec)) {
    return Fail(Error::FromErrno("open " + scripts_file_.path().string(), ENOENT));
  }
  scripts_ = QEL_TRY(scripts_file_.Load());
  ResetScriptID(true);
  runs_.clear();
  if (auto runs = runs_file_.Load()) {
    runs_ = std::move(*runs);
  } else {
    // As in OpenIn, a run file failure is only logged and leaves runs_ empty.
    QEL_LOG("Warning: failed to reload run records: {}", runs.error().message());
  }
  ResetRunID(true);
  return {};
}

std::string ScriptManager::Now() const { return utils::FormatLocalTime(now_()); }

// Accepts a stored path only when it is absolute and, after links and dot segments are resolved,
// lies directly in the scripts folder. A subfolder, a relative path or a resolving error gives
// kErrInvalidArgument. Example: with folder /s, the stored path /s/../etc/x resolves to /etc/x,
// whose parent is not /s, so it is refused.
Result<std::filesystem::path> ScriptManager::ConfinedPath(const std::string& stored) const {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(scripts_dir_, ec);
  if (ec) return Fail(Error::FromErrno("resolve " + scripts_dir_.string(), ec.value()));
  std::filesystem::path path(stored);
  // Resolving follows every symbolic link, so a link out of the folder is caught too.
  auto resolved = path.is_absolute() ? std::filesystem::weakly_canonical(path, ec) : std::filesystem::path();
  if (ec || resolved.empty() || resolved.parent_path() != folder) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("script file {} is outside the scripts folder {}", stored, folder.string())));
  }
  return resolved;
}

// Memory is checked first, and only a miss refreshes the list from its file, with an id reset that
// cannot lower the counter. A refresh failure is logged, and the answer then comes from the list
// as it stands.
bool ScriptManager::KnowsScript(int64_t id) {
  if (FindByID(scripts_, id) != scripts_.end()) return true;
  // Another process may have created it since this one last read the file.
  if (auto refreshed = scripts_file_.Refresh(scripts_, [this] { ResetScriptID(false); }); !refreshed) {
    QEL_LOG("Failed to reload scripts: {}", refreshed.error().message());
  }
  return FindByID(scripts_, id) != scripts_.end();
}

// Same as KnowsScript, for run records.
bool ScriptManager::KnowsRun(int64_t id) {
  if (FindByID(runs_, id) != runs_.end()) return true;
  if (auto refreshed = runs_file_.Refresh(runs_, [this] { ResetRunID(false); }); !refreshed) {
    QEL_LOG("Failed to reload run records: {}", refreshed.error().message());
  }
  return FindByID(runs_, id) != runs_.end();
}

// The mutation returns nothing, so callers report refusals through variables they capture.
Result<void> ScriptManager::SaveScripts(const std::function<void(std::vector<Script>&)>& mutate) {
  return scripts_file_.Commit(scripts_, [this] { ResetScriptID(false); }, mutate);
}

// The mutation returns the index of the changed record, or nullopt when none changed.
Result<void> ScriptManager::SaveRuns(
    const std::function<std::optional<size_t>(std::vector<ScriptRunRecord>&)>& mutate) {
  // Runs change one record at a time; only that record is encoded again.
  return runs_file_.CommitOne(runs_, [this] { ResetRunID(false); }, mutate);
}

// The name is checked in memory and again inside the mutation. The script file is written before
// the record is added, and the id is consumed only after that write succeeds. A refusal from
// inside the mutation is returned before the save result is looked at.
Result<Script> ScriptManager::CreateScript(const std::string& name, const std::string& description,
                                           const std::string& language, const std::string& content,
                                           const std::string& ai_prompt,
                                           const std::optional<std::vector<ScriptArgument>>& arguments) {
  std::unique_lock lock(mu_);
  auto taken = [&](const std::vector<Script>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Script& s) { return s.name == name; });
  };
  if (taken(scripts_)) return Fail(NameTaken(name));
  std::optional<Error> refused;
  Script created;
  std::string now = Now();
  auto saved = SaveScripts([&](std::vector<Script>& list) {
    // Checked again: another process may have added the name since.
    if (taken(list)) {
      refused = NameTaken(name);
      return;
    }
    auto path = scripts_dir_ / ScriptFileName(next_script_id_, name, language);
    if (auto written = utils::WriteFileAtomic(path, content, kScriptFileMode); !written) {
      refused = Error::Wrap("failed to write script file", written.error());
      return;
    }
    // created_at and updated_at share one timestamp, taken before the mutation ran.
    created = Script{next_script_id_++, name, description, language, path.string(), arguments, ai_prompt, now, now};
    list.push_back(created);
  });
  if (refused) return Fail(*refused);
  if (!saved) return Fail(Error::Wrap("failed to save script", saved.error()));
  return created;
}

// The early check under a shared lock avoids reading the source when the name is taken. The lock
// is released before CreateScript takes mu_ exclusively, and CreateScript checks the name again.
// An imported script gets no AI prompt.
Result<Script> ScriptManager::ImportScriptFromFile(const std::string& name, const std::string& description,
                                                   const std::string& language,
                                                   const std::optional<std::vector<ScriptArgument>>& arguments,
                                                   const std::filesystem::path& source) {
  {
    std::shared_lock lock(mu_);
    if (std::any_of(scripts_.begin(), scripts_.end(), [&](const Script& s) { return s.name == name; })) {
      return Fail(NameTaken(name));
    }
  }
  auto content = QEL_TRY_WRAP(utils::ReadFile(source), "failed to read source file");
  return CreateScript(name, description, language, content, "", arguments);
}

// Changes only the record: file_path stays as created even when the name or language changes. A
// name counts as taken only when another script holds it.
Result<void> ScriptManager::UpdateScript(int64_t id, const std::string& name, const std::string& description,
                                         const std::string& language, const std::string& ai_prompt,
                                         const std::optional<std::vector<ScriptArgument>>& arguments) {
  std::unique_lock lock(mu_);
  if (!KnowsScript(id)) return Fail(ScriptNotFound());
  std::optional<Error> refused;
  std::string now = Now();
  auto saved = SaveScripts([&](std::vector<Script>& list) {
    auto it = FindByID(list, id);
    if (it == list.end()) {
      refused = ScriptNotFound();
      return;
    }
    if (std::any_of(list.begin(), list.end(), [&](const Script& s) { return s.id != id && s.name == name; })) {
      refused = NameTaken(name);
      return;
    }
    it->name = name;
    it->description = description;
    it->language = language;
    it->ai_prompt = ai_prompt;
    it->arguments = arguments;
    it->updated_at = now;
  });
  if (refused) return Fail(*refused);
  if (!saved) return Fail(Error::Wrap("failed to save updated script", saved.error()));
  return {};
}

Result<void> ScriptManager::UpdateScriptContent(int64_t id, const std::string& content) {
  std::unique_lock lock(mu_);
  if (!KnowsScript(id)) return Fail(ScriptNotFound());
  // The stored path must pass ConfinedPath before anything is written. The file is replaced first;
  // only then does updated_at change, and a record that vanished in the meantime is skipped
  // without an error.
  auto path = QEL_TRY_WRAP(ConfinedPath(FindByID(scripts_, id)->file_path), "failed to update script file");
  QEL_TRY_WRAP(utils::WriteFileAtomic(path, content, kScriptFileMode), "failed to update script file");
  std::string now = Now();
  auto saved = SaveScripts([&](std::vector<Script>& list) {
    if (auto found = FindByID(list, id); found != list.end()) found->updated_at = now;
  });
  if (!saved) return Fail(Error::Wrap("failed to save updated script", saved.error()));
  return {};
}

Result<void> ScriptManager::DeleteScript(int64_t id) {
  std::unique_lock lock(mu_);
  if (!KnowsScript(id)) return Fail(ScriptNotFound());
  auto saved = SaveScripts([id](std::vector<Script>& list) {
    std::erase_if(list, [id](const Script& s) { return s.id == id; });
  });
  if (!saved) return Fail(Error::Wrap("failed to save after deletion", saved.error()));
  return {};
}

// Reads memory only, without the refresh that the changing methods do, and returns a copy.
Result<Script> ScriptManager::GetScriptByID(int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& s : scripts_) {
    if (s.id == id) return s;
  }
  return Fail(ScriptNotFound());
}

std::vector<Script> ScriptManager::GetAllScripts() const {
  std::shared_lock lock(mu_);
  return scripts_;
}

Result<std::string> ScriptManager::GetScriptContent(int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& s : scripts_) {
    if (s.id != id) continue;
    // The file is read only after ConfinedPath accepts its stored path.
    auto path = QEL_TRY_WRAP(ConfinedPath(s.file_path), "failed to read script file");
    return QEL_TRY_WRAP(utils::ReadFile(path), "failed to read script file");
  }
  return Fail(ScriptNotFound());
}

// A new record starts as "waiting" with exit code -1, empty output and no start or finish time.
// Returning its index lets only that record be encoded.
Result<ScriptRunRecord> ScriptManager::CreateRunRecordWithTask(
    int64_t script_id, const std::string& script_name, int64_t connection_id, const std::string& connection_name,
    const std::optional<std::vector<ScriptArgument>>& arguments, bool use_sudo, int64_t task_id) {
  std::unique_lock lock(mu_);
  ScriptRunRecord created;
  std::string now = Now();
  auto saved = SaveRuns([&](std::vector<ScriptRunRecord>& list) {
    created = ScriptRunRecord{};
    created.id = next_run_id_++;
    created.script_id = script_id;
    created.script_name = script_name;
    created.connection_id = connection_id;
    created.connection_name = connection_name;
    created.task_id = task_id;
    created.arguments = arguments;
    created.use_sudo = use_sudo;
    created.status = "waiting";
    created.exit_code = -1;
    created.created_at = now;
    list.push_back(created);
    return std::optional<size_t>(list.size() - 1);
  });
  if (!saved) return Fail(Error::Wrap("failed to save run record", saved.error()));
  return created;
}

Result<ScriptRunRecord> ScriptManager::CreateRunRecord(int64_t script_id, const std::string& script_name,
                                                       int64_t connection_id, const std::string& connection_name,
                                                       const std::optional<std::vector<ScriptArgument>>& arguments,
                                                       bool use_sudo) {
  // task_id 0 means no task, and ToJson then leaves the key out.
  return CreateRunRecordWithTask(script_id, script_name, connection_id, connection_name, arguments, use_sudo, 0);
}

Result<void> ScriptManager::UpdateRunRecord(int64_t id, const std::string& status, const std::string& output,
                                            int64_t exit_code) {
  std::unique_lock lock(mu_);
  if (!KnowsRun(id)) return Fail(RunNotFound());
  std::string now = Now();
  auto saved = SaveRuns([&](std::vector<ScriptRunRecord>& list) -> std::optional<size_t> {
    auto it = FindByID(list, id);
    // nullopt reports that nothing changed, here because the record vanished after the refresh.
    if (it == list.end()) return std::nullopt;
    it->status = status;
    it->output = output;
    it->exit_code = exit_code;
    // started_at is set on the first "running" and finished_at on the first "success" or "failed";
    // later updates keep them. Example: waiting, then running at 10:00, then running again at
    // 10:05 leaves started_at at 10:00.
    if (status == "running" && it->started_at.empty()) it->started_at = now;
    if ((status == "success" || status == "failed") && it->finished_at.empty()) it->finished_at = now;
    return static_cast<size_t>(it - list.begin());
  });
  if (!saved) return Fail(Error::Wrap("failed to save updated run record", saved.error()));
  return {};
}

// An unknown id is ignored and a failed save is only logged. The step list is created when the
// first line arrives.
void ScriptManager::AddExecStep(int64_t id, const std::string& line) {
  std::unique_lock lock(mu_);
  if (!KnowsRun(id)) return;
  auto saved = SaveRuns([&](std::vector<ScriptRunRecord>& list) -> std::optional<size_t> {
    auto it = FindByID(list, id);
    if (it == list.end()) return std::nullopt;
    if (!it->exec_steps) it->exec_steps.emplace();
    it->exec_steps->push_back(line);
    return static_cast<size_t>(it - list.begin());
  });
  if (!saved) QEL_LOG("Failed to save run records after adding step: {}", saved.error().message());
}

// Like GetScriptByID, reads memory only.
Result<ScriptRunRecord> ScriptManager::GetRunRecordByID(int64_t id) const {
  std::shared_lock lock(mu_);
  for (const auto& r : runs_) {
    if (r.id == id) return r;
  }
  return Fail(RunNotFound());
}

std::vector<ScriptRunRecord> ScriptManager::GetRunRecords() const {
  std::shared_lock lock(mu_);
  return runs_;
}

}  // namespace qel::scriptmanager
