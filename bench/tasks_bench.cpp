// Costs of the task side that grow with their input:
//  - CronSchedule::Next in the worst case (a schedule that never matches scans the
//    whole 732-day horizon), against the plain minute-by-minute scan it must agree with;
//  - appending one progress line to a run-record store that already holds N
//    records (every change rewrites the whole file, so the cost grows with N).
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "taskmanager/cron.h"
#include "taskmanager/task_run_store.h"
#include "utils/files.h"
#include "utils/json.h"

namespace {

using qel::taskmanager::CronSchedule;
using qel::utils::SystemTime;

const SystemTime kFrom = std::chrono::system_clock::from_time_t(1797000000);  // 2026-12-10

void UseZone() {
  setenv("TZ", "America/New_York", 1);
  tzset();
}

// The reference: every candidate minute in turn.
std::optional<SystemTime> ScanEveryMinute(const CronSchedule& s, SystemTime t) {
  SystemTime first = std::chrono::floor<std::chrono::minutes>(t) + std::chrono::minutes(1);
  for (int64_t k = 0; k < CronSchedule::kHorizonMinutes; ++k) {
    SystemTime c = first + std::chrono::minutes(k);
    std::time_t secs = std::chrono::system_clock::to_time_t(c);
    std::tm tm{};
    localtime_r(&secs, &tm);
    if (s.Matches(tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_wday)) return c;
  }
  return std::nullopt;
}

const char* const kWorstCases[] = {"0 0 31 2 *", "59 23 29 2 *", "* * 31 2 *"};

void BM_CronNextWorstCase(benchmark::State& state) {
  UseZone();
  auto schedule = qel::taskmanager::ParseCron(kWorstCases[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(schedule->Next(kFrom));
  state.SetLabel(kWorstCases[state.range(0)]);
}
BENCHMARK(BM_CronNextWorstCase)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_CronNextMinuteScan(benchmark::State& state) {
  UseZone();
  auto schedule = qel::taskmanager::ParseCron(kWorstCases[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(ScanEveryMinute(*schedule, kFrom));
  state.SetLabel(std::string("reference scan: ") + kWorstCases[state.range(0)]);
}
BENCHMARK(BM_CronNextMinuteScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A run-record file with `n` finished runs of ten progress lines each.
void WriteHistory(const std::filesystem::path& file, int n) {
  using qel::utils::Json;
  Json list = Json::array();
  for (int i = 1; i <= n; ++i) {
    qel::taskmanager::TaskRunRecord r;
    r.id = i;
    r.task_id = 1 + i % 20;
    r.task_name = "nightly backup";
    r.status = "success";
    r.output = "backup finished: 1.2 GiB in 42 s";
    r.exit_code = 0;
    r.exec_steps = std::vector<std::string>(10, "▶ [step-1] 开始执行脚本 backup.sh");
    r.start_time = r.end_time = r.created_at = "2026-12-14 03:00:00";
    list.push_back(ToJson(r));
  }
  (void)qel::utils::WriteFileAtomic(file, qel::utils::ToGoJSON(list), 0600);
}

void BM_AddExecStep(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("qel-bench-runs-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WriteHistory(dir / "task_run_records.json", static_cast<int>(state.range(0)));
  auto store = std::move(*qel::taskmanager::TaskRunManager::OpenIn(dir));
  int64_t id = store->CreateRecord(1, "bench").id;
  for (auto _ : state) store->AddExecStep(id, "✅ [step-2] 执行成功");
  state.SetLabel(std::to_string(std::filesystem::file_size(dir / "task_run_records.json") / 1024) + " KiB file");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AddExecStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
