// The records of the script store: a stored script and the record of one run.
// JSON keys are written in declaration order; lists held in std::optional are
// written as null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scriptmanager/script_argument.h"
#include "utils/error.h"
#include "utils/json.h"

namespace qel::scriptmanager {

struct Script {
  int64_t id = 0;
  std::string name;  // unique, compared exactly
  std::string description;
  std::string language;   // "shell", "python", "javascript", "powershell" or anything
  std::string file_path;  // fixed at creation; always inside the scripts folder
  std::optional<std::vector<ScriptArgument>> arguments;
  std::string ai_prompt;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Script&) const = default;
};

struct ScriptRunRecord {
  int64_t id = 0;
  int64_t script_id = 0;  // 0 for a temporary script
  std::string script_name;
  int64_t connection_id = 0;
  std::string connection_name;
  int64_t task_id = 0;  // omitted from the JSON when 0
  std::optional<std::vector<ScriptArgument>> arguments;
  bool use_sudo = false;
  std::string status;
  std::string output;
  int64_t exit_code = -1;
  std::string created_at;
  std::string started_at;
  std::string finished_at;
  std::optional<std::vector<std::string>> exec_steps;  // null until the first line

  bool operator==(const ScriptRunRecord&) const = default;
};

utils::Json ToJson(const Script& s);
utils::Json ToJson(const ScriptRunRecord& r);
Result<void> FromJson(const utils::Json& j, Script& out);
Result<void> FromJson(const utils::Json& j, ScriptRunRecord& out);

}  // namespace qel::scriptmanager
