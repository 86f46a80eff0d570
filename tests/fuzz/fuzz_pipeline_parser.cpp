// The pipeline parser on arbitrary bytes: no crash, no stack exhaustion, a
// clean error or steps whose ids are unique and whose order is 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_pipeline_resolver.h"
#include "taskmanager/pipeline/parser.h"

namespace {

using qel::taskmanager::TaskStep;

void CheckSteps(const std::vector<TaskStep>& steps, std::set<std::string>& ids) {
  for (const TaskStep& s : steps) {
    if (!s.id.starts_with("p-") || !ids.insert(s.id).second || s.order != 0) std::abort();
    CheckSteps(s.then_steps, ids);
    CheckSteps(s.else_steps, ids);
    CheckSteps(s.body_steps, ids);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qel::taskmanager::pipeline::FuzzScriptResolver resolver;
  auto steps = qel::taskmanager::pipeline::Parse(text, resolver);
  if (!steps) {
    if (steps.error().Line < 1 || steps.error().Message.empty()) std::abort();
    return 0;
  }
  std::set<std::string> ids;
  CheckSteps(*steps, ids);
  return 0;
}
