// ScriptManager: the catalogue of scripts ("scripts.json", one file per script in
// the "scripts" folder of the application directory) and the history of their
// runs ("script_run_records.json").
//
// Each change catches up with the files first when another process wrote them
// and writes the whole list; a file that exists but could not be read is never
// overwritten (utils/json_list_file.h). Script files are always inside the
// scripts folder: a stored path that points elsewhere, directly or through a
// symbolic link, is refused and never followed.
//
// Thread-safe: one reader-writer lock guards both lists, both id counters and the
// reads and writes of script files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "scriptmanager/script_model.h"
#include "utils/error.h"
#include "utils/json_list_file.h"
#include "utils/timefmt.h"

namespace qel::scriptmanager {

using NowFunc = std::function<utils::SystemTime()>;

// The file name of a new script: "<id>_<name>.<ext>", the characters / \ : * ? " < > |
// of the name replaced by "_", the extension chosen by the language.
std::string ScriptFileName(int64_t id, std::string_view name, std::string_view language);

class ScriptManager {
 public:
  // NewScriptManager, in the application directory of the environment.
  static Result<std::unique_ptr<ScriptManager>> Open(NowFunc now = nullptr);
  // The same with explicit folders (tests).
  static Result<std::unique_ptr<ScriptManager>> OpenIn(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& scripts_dir,
                                                       NowFunc now = nullptr);

  // Re-reads both files; a missing "scripts.json" is an error here.
  Result<void> Reload();

  Result<Script> CreateScript(const std::string& name, const std::string& description,
                              const std::string& language, const std::string& content,
                              const std::string& ai_prompt,
                              const std::optional<std::vector<ScriptArgument>>& arguments);
  Result<Script> ImportScriptFromFile(const std::string& name, const std::string& description,
                                      const std::string& language,
                                      const std::optional<std::vector<ScriptArgument>>& arguments,
                                      const std::filesystem::path& source);
  // Replaces name, description, language, AI prompt and arguments; the file stays.
  Result<void> UpdateScript(int64_t id, const std::string& name, const std::string& description,
                            const std::string& language, const std::string& ai_prompt,
                            const std::optional<std::vector<ScriptArgument>>& arguments);
  Result<void> UpdateScriptContent(int64_t id, const std::string& content);
  // Removes the record; its file and run records stay.
  Result<void> DeleteScript(int64_t id);
  Result<Script> GetScriptByID(int64_t id) const;
  std::vector<Script> GetAllScripts() const;
  Result<std::string> GetScriptContent(int64_t id) const;

  Result<ScriptRunRecord> CreateRunRecordWithTask(int64_t script_id, const std::string& script_name,
                                                  int64_t connection_id, const std::string& connection_name,
                                                  const std::optional<std::vector<ScriptArgument>>& arguments,
                                                  bool use_sudo, int64_t task_id);
  Result<ScriptRunRecord> CreateRunRecord(int64_t script_id, const std::string& script_name,
                                          int64_t connection_id, const std::string& connection_name,
                                          const std::optional<std::vector<ScriptArgument>>& arguments,
                                          bool use_sudo);
  // Stamps started_at at the first "running" and finished_at at the first
  // "success" or "failed".
  Result<void> UpdateRunRecord(int64_t id, const std::string& status, const std::string& output,
                               int64_t exit_code);
  // Unknown ids change nothing; a failed save is only logged.
  void AddExecStep(int64_t id, const std::string& line);
  Result<ScriptRunRecord> GetRunRecordByID(int64_t id) const;
  std::vector<ScriptRunRecord> GetRunRecords() const;

  const std::filesystem::path& scripts_dir() const { return scripts_dir_; }

 private:
  ScriptManager(const std::filesystem::path& data_dir, std::filesystem::path scripts_dir, NowFunc now);

  std::string Now() const;
  // The stored path when it names a file directly inside the scripts folder.
  Result<std::filesystem::path> ConfinedPath(const std::string& stored) const;
  // Whether the record exists, reading its file again when another process changed it.
  bool KnowsScript(int64_t id);
  bool KnowsRun(int64_t id);
  Result<void> SaveScripts(const std::function<void(std::vector<Script>&)>& mutate);
  // `mutate` returns the index of the run record it changed or appended.
  Result<void> SaveRuns(const std::function<std::optional<size_t>(std::vector<ScriptRunRecord>&)>& mutate);
  void ResetScriptID(bool allow_decrease);
  void ResetRunID(bool allow_decrease);

  NowFunc now_;
  mutable std::shared_mutex mu_;
  std::vector<Script> scripts_;
  utils::JsonListFile<Script> scripts_file_;
  int64_t next_script_id_ = 1;
  std::filesystem::path scripts_dir_;
  std::vector<ScriptRunRecord> runs_;
  int64_t next_run_id_ = 1;
  utils::JsonListFile<ScriptRunRecord> runs_file_;
};

}  // namespace qel::scriptmanager
