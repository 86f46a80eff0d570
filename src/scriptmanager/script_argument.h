// The named, typed argument of a script, shared by stored scripts, script run
// records and the script steps of tasks.
#pragma once

#include <string>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::scriptmanager {

struct ScriptArgument {
  std::string name;           // passed on the command line before the value
  std::string type;           // as the page's editor chose it; never interpreted here
  std::string default_value;  // a script's default, or the value a run or a step passes
  bool required = false;
  std::string description;

  bool operator==(const ScriptArgument&) const = default;
};

// Every key is always written, in declaration order.
utils::Json ToJson(const ScriptArgument& arg);

// `unknown` decides whether keys the record does not have are an error.
Result<void> DecodeScriptArgument(const utils::Json& j, ScriptArgument& out, utils::UnknownKeys unknown);

// The lenient reader of store files and page records (found by ADL).
Result<void> FromJson(const utils::Json& j, ScriptArgument& out);

}  // namespace qel::scriptmanager
