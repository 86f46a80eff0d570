// The strict decoders of AI-written task definitions on arbitrary text, then the
// validator: no crash and no stack exhaustion, whatever the nesting. What decodes
// must survive writing and reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "taskmanager/task_definition.h"
#include "utils/json.h"

namespace {

using qel::taskmanager::ToJson;
using qel::utils::Json;

template <typename T>
std::string EncodeList(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(ToJson(item));
  return qel::utils::ToGoJSON(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto params = qel::taskmanager::DecodeTaskParams(text);
      if (!params) return 0;
      (void)qel::taskmanager::ValidateTaskDefinition(*params, {}, std::nullopt, false);
      auto again = qel::taskmanager::DecodeTaskParams(EncodeList(*params));
      if (!again || *again != *params) std::abort();
      break;
    }
    case 1: {
      auto steps = qel::taskmanager::DecodeTaskSteps(text);
      if (!steps) return 0;
      (void)qel::taskmanager::ValidateTaskDefinition({}, *steps, std::nullopt, data[0] & 4);
      auto again = qel::taskmanager::DecodeTaskSteps(EncodeList(*steps));
      if (!again || *again != *steps) std::abort();
      break;
    }
    default: {
      auto trigger = qel::taskmanager::DecodeTrigger(text);
      if (!trigger) return 0;
      (void)qel::taskmanager::ValidateTaskDefinition({}, {}, *trigger, false);
      if (!*trigger) return 0;
      auto again = qel::taskmanager::DecodeTrigger(qel::utils::ToGoJSON(ToJson(**trigger)));
      if (!again || *again != *trigger) std::abort();
      break;
    }
  }
  return 0;
}
