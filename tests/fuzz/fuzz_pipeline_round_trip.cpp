// Text the parser accepts is written by the formatter and read back: the
// second parse gives the very same steps (ids included, as the structure is
// the same), and formatting those gives the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_pipeline_resolver.h"
#include "taskmanager/pipeline/formatter.h"
#include "taskmanager/pipeline/parser.h"

namespace pl = qel::taskmanager::pipeline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pl::FuzzScriptResolver resolver;
  auto first = pl::Parse(text, resolver);
  if (!first) return 0;
  // Parsed steps hold only what the text can express, so writing them never fails.
  auto written = pl::Format(*first, resolver);
  if (!written) std::abort();
  auto second = pl::Parse(*written, resolver);
  if (!second || *second != *first) std::abort();
  auto rewritten = pl::Format(*second, resolver);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
