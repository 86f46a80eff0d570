// Parse and format of a 5,000-line pipeline, the size of the largest task the
// editor is expected to switch between its views on every edit (goal: each
// under 30 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "taskmanager/pipeline/formatter.h"
#include "taskmanager/pipeline/parser.h"

namespace {

namespace pl = qel::taskmanager::pipeline;

// Resolves script ids 1 to 50 to "script-N.sh" and back, so every reference in the generated
// pipeline resolves; any other id or name fails with ErrScriptNotFound.
class MapResolver : public pl::ScriptResolver {
 public:
  MapResolver() {
    for (int64_t id = 1; id <= 50; ++id) names_[id] = "script-" + std::to_string(id) + ".sh";
  }
  qel::Result<std::string> LookupNameByID(int64_t id) override {
    auto it = names_.find(id);
    if (it == names_.end()) return qel::Fail(pl::ErrScriptNotFound());
    return it->second;
  }
  // A linear scan over the 50 entries, since the map is keyed by id and not by name.
  qel::Result<int64_t> ResolveByName(std::string_view name) override {
    for (const auto& [id, n] : names_) {
      if (n == name) return id;
    }
    return qel::Fail(pl::ErrScriptNotFound());
  }

 private:
  std::map<int64_t, std::string> names_;
};

// Repeats a 25-line block of every statement kind until the text has 5,000 lines.
std::string PipelineOf5000Lines() {
  std::string text;
  int lines = 0, round = 0;
  while (lines < 5000) {
    // Cycles n through 1 to 50: round 0 gives 1, round 49 gives 50 and round 50 gives 1 again, so
    // every script name and "#n" id stays inside MapResolver's range.
    const std::string n = std::to_string(round++ % 50 + 1);
    text += "# round " + n + ": deploy, check and clean up\n"
            "run \"script-" + n + ".sh\" env=prod region=\"eu west\" retries=3 -> r" + n + "\n"
            "if {{r" + n + ".exit_code}} == 0 && {{r" + n + ".stdout}} contains ok {\n"
            "    foreach host in {{hosts}} sep=\",\" {\n"
            "        try run #" + n + " target={{host}} path=/var/log/app/*.log\n"
            "        if {{host}} matches ^db- || {{host}} isEmpty {\n"
            "            continue\n"
            "        } else {\n"
            "            inline bash host={{host}} -> out {\n"
            "echo \"checking $host\"\n"
            "if [ -f /tmp/flag ]; then { echo yes; }; fi\n"
            "}\n"
            "        }\n"
            "    }\n"
            "} else {\n"
            "    repeat {{retries}} {\n"
            "        run \"script-" + n + ".sh\" mode=\"retry\" -> again\n"
            "        if {{again.exit_code}} == 0 {\n"
            "            break\n"
            "        }\n"
            "    }\n"
            "}\n"
            "inline python {\n"
            "print('done')\n"
            "}\n";
    // The block below has exactly 25 lines, so 200 rounds reach 5,000 with no partial block.
    lines += 25;
  }
  return text;
}

void BM_Parse5000Lines(benchmark::State& state) {
  // Built once, outside the timed loop, so only Parse is measured.
  const std::string text = PipelineOf5000Lines();
  MapResolver resolver;
  for (auto _ : state) {
    auto steps = pl::Parse(text, resolver);
    // Aborts on a failed parse so an error return is never timed as a fast parse.
    if (!steps) std::abort();
    benchmark::DoNotOptimize(steps);
  }
  // Counts every iteration's full text, so the report also shows parse throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse5000Lines)->Unit(benchmark::kMillisecond);

void BM_Format5000Lines(benchmark::State& state) {
  MapResolver resolver;
  // Parsed once, outside the loop, so each iteration times only Format over the same steps.
  auto steps = pl::Parse(PipelineOf5000Lines(), resolver);
  if (!steps) std::abort();
  for (auto _ : state) {
    auto text = pl::Format(*steps, resolver);
    if (!text) std::abort();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Format5000Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
