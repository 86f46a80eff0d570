// CSV records and the import's row rules on arbitrary bytes: no crash, no hang,
// and every parsed record has at least one field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/csv_import.h"
#include "app/csv_reader.h"
#include "utils/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Row errors are logged; a log line per row would drown the fuzzer's speed.
  qel::utils::ProcessLog().Silence();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto records = qel::app::ReadCsv(text)) {
    for (const auto& record : *records) {
      if (record.fields.empty()) std::abort();
    }
  }
  const qel::app::CreateConnectionFn accept = [](const qel::app::NewConnection&) -> qel::Result<void> { return {}; };
  (void)qel::app::ImportConnectionsFromCsv(text, {"existing"}, accept);
  return 0;
}
