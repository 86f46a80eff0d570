/*
 * Checks the task run record store by opening a TaskRunManager on a temporary config folder with a
 * fake clock, then driving record creation, status changes, progress lines and result updates
 * through it. Each test then either compares task_run_records.json byte for byte or opens a second
 * manager to read the file back. A fresh Open() knows only what reached the file, so it shows what
 * another process would see. Several tests hold two managers at once to show that each reloads the
 * file before it writes.
 */
#include "taskmanager/task_run_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scoped_time_zone.h"
#include "testsupport/temp_app_dir.h"

namespace qel::taskmanager {
namespace {

// Members are built in declaration order. The temporary folder exists before any store opens, and
// the time zone is set before clock_ is initialised from a local wall time.
class TaskRunStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new manager on the same folder, so a later call reads whatever earlier
  // managers saved.
  std::unique_ptr<TaskRunManager> Open() {
    auto store = TaskRunManager::OpenIn(dir_.config_dir(), clock_);
    EXPECT_TRUE(store);
    return std::move(*store);
  }
  // The path is relative to app_dir(), so "config/..." names the file inside config_dir().
  std::string File() { return dir_.ReadFile("config/task_run_records.json"); }

  qel::testing::TempAppDir dir_;
  testing::ScopedTimeZone tz_{"Asia/Shanghai"};
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(testing::Local(2026, 12, 14, 9, 30, 0));
};

TEST_F(TaskRunStoreTest, NewRecordIsWaitingAndReadsBackFromTheFile) {
  auto store = Open();
  auto rec = store->CreateRecord(7, "backup");
  // On an empty store, ids start at 1.
  EXPECT_EQ(rec.id, 1);
  // Unset times are empty strings, and exit_code stays -1 until a result is written. created_at
  // comes from the fake clock, and the list is written with two-space indentation.
  EXPECT_EQ(File(), R"([
  {
    "id": 1,
    "task_id": 7,
    "task_name": "backup",
    "status": "waiting",
    "output": "",
    "exit_code": -1,
    "exec_steps": [],
    "start_time": "",
    "end_time": "",
    "created_at": "2026-12-14 09:30:00"
  }
])");
  struct stat st{};
  ASSERT_EQ(stat((dir_.config_dir() / "task_run_records.json").c_str(), &st), 0);
  // Only the owner may read or write the records file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A record read back from a newly opened store equals the one returned by CreateRecord, so
  // nothing is lost on the way through the file.
  EXPECT_EQ(Open()->GetRecordByID(1), rec);
}

TEST_F(TaskRunStoreTest, RunLifecycleKeepsProgressLinesAndStampsTimes) {
  auto store = Open();
  int64_t id = store->CreateRecord(3, "t").id;
  // Moving to "running" stamps start_time with the current clock. Moving to "failed" five seconds
  // later stamps end_time, which is why the expected times are 5 s apart.
  store->UpdateRecordStatus(id, "running");
  store->AddExecStep(id, "▶ one");
  store->AddExecStep(id, "✅ two");
  clock_->Advance(std::chrono::seconds(5));
  store->UpdateRecordStatus(id, "failed");
  // Passing std::nullopt for the steps leaves the two progress lines in place. At 72 an empty
  // vector replaces them.
  store->UpdateRecord(id, "failed", "x", 1, std::nullopt);
  auto rec = Open()->GetRecordByID(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, "failed");
  EXPECT_EQ(rec->output, "x");
  EXPECT_EQ(rec->exit_code, 1);
  EXPECT_EQ(rec->exec_steps, (std::vector<std::string>{"▶ one", "✅ two"}));
  EXPECT_EQ(rec->start_time, "2026-12-14 09:30:00");
  EXPECT_EQ(rec->end_time, "2026-12-14 09:30:05");

  store->UpdateRecord(id, "failed", "x", 1, std::vector<std::string>{});
  EXPECT_EQ(store->GetRecordByID(id)->exec_steps, std::vector<std::string>{});
  // A finished record may be set back to "waiting"; the store does not refuse a backwards status.
  store->UpdateRecordStatus(id, "waiting");
  EXPECT_EQ(store->GetRecordByID(id)->status, "waiting");
  store->SetTaskRunAIAnalysis(id, "disk full");
  EXPECT_EQ(Open()->GetRecordByID(id)->ai_analysis, "disk full");
}

TEST_F(TaskRunStoreTest, IdsContinueAfterTheHighestOnFile) {
  {
    auto store = Open();
    // The inner scope destroys this manager before the reopen below, so the next id must come from
    // the five records on file.
    for (int i = 0; i < 5; ++i) store->CreateRecord(1, "t");
  }
  auto store = Open();
  // The highest id on file is 5, so the next record gets 6.
  EXPECT_EQ(store->CreateRecord(2, "u").id, 6);
  EXPECT_EQ(store->GetRecordsByTaskID(1)->size(), 5u);
  EXPECT_TRUE(store->GetRecordsByTaskID(99)->empty());
  // An unknown task id yields an empty list, but task id 0 is refused as an error.
  auto bad = store->GetRecordsByTaskID(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid task ID: 0");
}

TEST_F(TaskRunStoreTest, UnknownIdsChangeNothingAndWriteNothing) {
  auto store = Open();
  store->CreateRecord(1, "t");
  // The unknown ids 42 and 0 must leave the file byte-identical, not merely leave its records
  // equal.
  std::string before = File();
  store->UpdateRecordStatus(42, "running");
  store->AddExecStep(0, "x");
  store->UpdateRecord(42, "success", "", 0, std::nullopt);
  EXPECT_EQ(File(), before);
  EXPECT_FALSE(store->GetRecordByID(42));
}

// A history that cannot be read must survive: the store runs empty but never
// replaces the file with its own short list.
TEST_F(TaskRunStoreTest, UnreadableFileIsNeverOverwritten) {
  // The task_id holds a string instead of a number, so decoding the list fails.
  const std::string broken = R"([{"id": 1, "task_id": "not a number"}])";
  dir_.WriteFile("config/task_run_records.json", broken);
  auto store = Open();
  auto rec = store->CreateRecord(1, "t");
  // The store starts empty, so the new record is numbered 1 and stays only in memory.
  EXPECT_EQ(rec.id, 1);
  EXPECT_TRUE(store->GetRecordByID(1));  // kept in memory
  EXPECT_EQ(File(), broken);
  // Once the file is repaired, the next change lands on top of what it holds.
  dir_.WriteFile("config/task_run_records.json", R"([{"id": 4, "task_id": 9}])");
  // This change first reads the repaired file, so the record with id 4 survives next to the new
  // one for task 9.
  store->CreateRecord(9, "u");
  EXPECT_EQ(Open()->GetRecordsByTaskID(9)->size(), 2u);
}

TEST_F(TaskRunStoreTest, EmptyFileIsAnEmptyStore) {
  // A zero-byte file counts as an empty list, and the next write replaces it.
  dir_.WriteFile("config/task_run_records.json", "");
  auto store = Open();
  EXPECT_EQ(store->CreateRecord(1, "t").id, 1);
  EXPECT_TRUE(Open()->GetRecordByID(1));
}

TEST_F(TaskRunStoreTest, TwoProcessesKeepEachOthersRecords) {
  // Both managers open before either writes. b must reread the file so its id does not collide
  // with a's, and a's later step must not drop b's record.
  auto a = Open();
  auto b = Open();
  int64_t first = a->CreateRecord(1, "a").id;
  int64_t second = b->CreateRecord(2, "b").id;  // b catches up with a's write first
  EXPECT_NE(first, second);
  a->AddExecStep(first, "line");
  auto fresh = Open();
  EXPECT_TRUE(fresh->GetRecordByID(first));
  EXPECT_TRUE(fresh->GetRecordByID(second));
  EXPECT_EQ(fresh->GetRecordByID(first)->exec_steps->size(), 1u);
}

// Only the changed record is encoded again on each change; the file must still
// be exactly the full encoding of the records, also after another process wrote.
TEST_F(TaskRunStoreTest, FileStaysTheFullEncodingOfTheRecords) {
  auto a = Open();
  auto b = Open();
  for (int i = 0; i < 5; ++i) a->CreateRecord(i + 1, "t");
  a->AddExecStep(2, "two");
  a->UpdateRecordStatus(4, "running");
  b->AddExecStep(3, "from b");  // b reloads first
  a->AddExecStep(2, "again");   // a reloads b's change, then changes record 2
  b->CreateRecord(9, "b");
  a->SetTaskRunAIAnalysis(1, "ok");
  // Re-encoding the parsed list must reproduce the file exactly. Entries follow id order, so index
  // 1 is record 2 and index 5 is b's record, created after a's five.
  auto parsed = utils::ParseJSON(File());
  ASSERT_TRUE(parsed);
  std::vector<TaskRunRecord> on_file;
  ASSERT_TRUE(utils::DecodeJsonValue(*parsed, on_file));
  EXPECT_EQ(File(), utils::JsonListFile<TaskRunRecord>::Encode(on_file));
  ASSERT_EQ(on_file.size(), 6u);
  EXPECT_EQ(on_file[1].exec_steps, (std::vector<std::string>{"two", "again"}));
  EXPECT_EQ(on_file[2].exec_steps, std::vector<std::string>{"from b"});
  EXPECT_EQ(on_file[3].status, "running");
  EXPECT_EQ(on_file[0].ai_analysis, "ok");
  EXPECT_EQ(on_file[5].task_id, 9);
}

}  // namespace
}  // namespace qel::taskmanager
