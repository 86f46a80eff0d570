// A script store for the pipeline fuzzers that knows every name and id it is
// asked about, one to one, so that text written by the formatter resolves back
// to the same ids. Names starting with "?" are unknown and names starting
// with "!" are ambiguous, so the parser's failure paths are reached too.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "taskmanager/pipeline/script_resolver.h"

namespace qel::taskmanager::pipeline {

class FuzzScriptResolver : public ScriptResolver {
 public:
  Result<std::string> LookupNameByID(int64_t id) override {
    if (auto it = names_.find(id); it != names_.end()) return it->second;
    // An id only seen as a "#<id>" reference: give it a name no one took yet.
    std::string name = "script #" + std::to_string(id);
    while (ids_.contains(name)) name += "'";
    Register(name, id);
    return name;
  }

  Result<int64_t> ResolveByName(std::string_view name) override {
    if (name.starts_with("?")) return Fail(ErrScriptNotFound());
    if (name.starts_with("!")) return Fail(ErrScriptAmbiguous());
    if (auto it = ids_.find(std::string(name)); it != ids_.end()) return it->second;
    while (names_.contains(next_id_)) ++next_id_;
    Register(std::string(name), next_id_);
    return next_id_;
  }

 private:
  void Register(const std::string& name, int64_t id) {
    ids_[name] = id;
    names_[id] = name;
  }

  std::map<std::string, int64_t> ids_;
  std::map<int64_t, std::string> names_;
  int64_t next_id_ = 1'000'000;
};

}  // namespace qel::taskmanager::pipeline
