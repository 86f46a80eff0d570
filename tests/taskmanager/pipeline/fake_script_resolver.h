// A script store of a few named scripts, behind the real resolver interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "taskmanager/pipeline/script_resolver.h"

namespace qel::taskmanager::pipeline {

// Holds scripts as an id-to-name map and records every call, so tests can check which lookups were
// made and in what order.
class FakeScriptResolver : public ScriptResolver {
 public:
  FakeScriptResolver(std::map<int64_t, std::string> scripts = {}) : scripts_(std::move(scripts)) {}

  // Records the id before searching, so lookups of missing ids are counted too.
  Result<std::string> LookupNameByID(int64_t id) override {
    lookups.push_back(id);
    auto it = scripts_.find(id);
    if (it == scripts_.end()) return Fail(ErrScriptNotFound());
    return it->second;
  }

  // Records the name before checking `failure`, so forced failures still appear in `resolves`. It
  // scans every script, and a second script with the same name makes the call fail as ambiguous.
  Result<int64_t> ResolveByName(std::string_view name) override {
    resolves.emplace_back(name);
    if (failure) return Fail(*failure);
    std::optional<int64_t> found;
    for (const auto& [id, script] : scripts_) {
      if (script != name) continue;
      if (found) return Fail(ErrScriptAmbiguous());
      found = id;
    }
    if (!found) return Fail(ErrScriptNotFound());
    return *found;
  }

  // When set, every ResolveByName fails with this error.
  std::optional<qel::Error> failure;
  // Ids passed to LookupNameByID, in call order.
  std::vector<int64_t> lookups;
  std::vector<std::string> resolves;

 private:
  std::map<int64_t, std::string> scripts_;
};

}  // namespace qel::taskmanager::pipeline
