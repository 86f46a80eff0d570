// How the pipeline language names stored scripts. Pipeline text refers to a
// script by its quoted name (or by "#<id>"); steps store the id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::taskmanager::pipeline {

// Sentinel failures of ResolveByName. The parser turns exactly these (the tag
// and the unchanged text, see ErrScriptNotFound()) into its own messages; an
// error that merely wraps one of them is reported with its own text.
inline constexpr ErrorKind kErrScriptNotFound{"script not found"};
inline constexpr ErrorKind kErrScriptAmbiguous{"script name is ambiguous"};

// The sentinel values a resolver returns.
inline qel::Error ErrScriptNotFound() { return qel::Error::Of(kErrScriptNotFound, std::string(kErrScriptNotFound.name)); }
inline qel::Error ErrScriptAmbiguous() {
  return qel::Error::Of(kErrScriptAmbiguous, std::string(kErrScriptAmbiguous.name));
}

// Implemented over the script store. Both calls are made synchronously on the
// thread that runs Parse or Format; an implementation must be safe for that.
class ScriptResolver {
 public:
  virtual ~ScriptResolver() = default;

  // The name of the script with this id; an error when there is none.
  virtual Result<std::string> LookupNameByID(int64_t id) = 0;

  // The id of the one script named exactly `name`; ErrScriptNotFound() when
  // none has it, ErrScriptAmbiguous() when several do, any other error when
  // the lookup itself failed.
  virtual Result<int64_t> ResolveByName(std::string_view name) = 0;
};

}  // namespace qel::taskmanager::pipeline
