/*
 * Checks the TaskManager store for tasks.json with a temporary app folder and a fake clock. Legacy
 * script_ids and script_arguments are turned into steps and saved at once. Legacy auto fields only
 * choose an in-memory trigger. The tests cover create, update and delete, the trigger setters,
 * copies that stay separate from the store, password parameter defaults protected on disk, a
 * refusal to overwrite an unreadable file, and two managers that reload before writing. Run
 * records created through TaskManager land in the sibling task_run_records.json and outlive the
 * task.
 */
#include "taskmanager/task_store.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scoped_time_zone.h"
#include "testsupport/temp_app_dir.h"
#include "utils/secret.h"

namespace qel::taskmanager {
namespace {

// Members are built in order: the temporary folder first, then the zone, then the clock read as
// local time in that zone.
class TaskStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<TaskManager> Open() {
    auto store = TaskManager::OpenIn(dir_.config_dir(), clock_);
    EXPECT_TRUE(store);
    return std::move(*store);
  }
  std::string File() { return dir_.ReadFile("config/tasks.json"); }
  void WriteFile(const std::string& text) { dir_.WriteFile("config/tasks.json", text); }

  qel::testing::TempAppDir dir_;
  testing::ScopedTimeZone tz_{"Asia/Shanghai"};
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(testing::Local(2026, 12, 14, 9, 30, 0));
};

TEST_F(TaskStoreTest, LegacyScriptListsBecomeStepsAndAreWrittenBackAtOnce) {
  // script_arguments are keyed by script id as text, so "9" attaches its argument list to the step
  // that runs script 9.
  WriteFile(R"([{"id": 3, "name": "old", "script_ids": [5, 9],
                 "script_arguments": {"9": [{"name": "x", "default_value": "1"}]}}])");
  auto store = Open();
  auto task = store->GetTaskByID(3);
  ASSERT_TRUE(task);
  ASSERT_EQ(task->steps.size(), 2u);
  // Migrated step ids are "<task id>-<index>" and order equals the index, so script 5 becomes
  // "3-0" with order 0.
  EXPECT_EQ(task->steps[0].id, "3-0");
  EXPECT_EQ(task->steps[0].script_id, 5);
  EXPECT_EQ(task->steps[0].order, 0);
  EXPECT_TRUE(task->steps[0].arguments.empty());
  EXPECT_EQ(task->steps[1].id, "3-1");
  EXPECT_EQ(task->steps[1].order, 1);
  ASSERT_EQ(task->steps[1].arguments.size(), 1u);
  EXPECT_EQ(task->steps[1].arguments[0].name, "x");
  for (const auto& s : task->steps) {
    EXPECT_EQ(s.type, "script");
    EXPECT_TRUE(s.continue_on_error);
  }
  // Once migrated, the legacy lists are emptied so the steps are not built twice.
  EXPECT_TRUE(task->script_ids.empty());
  EXPECT_TRUE(task->script_arguments.empty());
  // A task without a trigger gets a disabled manual one in memory.
  ASSERT_TRUE(task->trigger);
  EXPECT_EQ(task->trigger->type, "manual");
  EXPECT_FALSE(task->trigger->enabled);
  // The file now holds the steps as migrated, still without type, and no trigger yet.
  EXPECT_EQ(File(), R"([
  {
    "id": 3,
    "name": "old",
    "description": "",
    "connection_ids": null,
    "use_sudo": false,
    "created_at": "",
    "updated_at": "",
    "steps": [
      {
        "id": "3-0",
        "order": 0,
        "script_id": 5
      },
      {
        "id": "3-1",
        "order": 1,
        "script_id": 9,
        "arguments": [
          {
            "name": "x",
            "type": "",
            "default_value": "1",
            "required": false,
            "description": ""
          }
        ]
      }
    ]
  }
])");
  TaskDefinition d;
  d.name = "new";
  // After migration the highest id on file is 3, so the next task gets 4.
  EXPECT_EQ(store->CreateTask(d)->id, 4);
}

TEST_F(TaskStoreTest, LegacyAutoFieldsChooseTheTrigger) {
  struct Case {
    const char* task;
    const char* want_type;
    bool want_enabled;
    int64_t want_interval;
  };
  // A positive interval with auto_enabled gives an interval trigger. A zero interval or a disabled
  // flag falls back to a disabled manual trigger, and cron_expression alone is ignored. An
  // explicit trigger wins over all of the legacy fields.
  const Case cases[] = {
      {R"({"id":1,"auto_enabled":true,"auto_interval":300})", "interval", true, 300},
      {R"({"id":1,"auto_enabled":true,"auto_interval":0})", "manual", false, 0},
      {R"({"id":1,"auto_enabled":false,"auto_interval":300})", "manual", false, 0},
      {R"({"id":1,"cron_expression":"0 9 * * *"})", "manual", false, 0},
      {R"({"id":1,"auto_enabled":true,"auto_interval":300,"trigger":{"type":"cron","enabled":true,"cron_expr":"* * * * *"}})",
       "cron", true, 0},
  };
  for (const auto& c : cases) {
    WriteFile(std::string("[") + c.task + "]");
    // Snapshot before opening, to show that filling the trigger on open writes nothing.
    std::string before = File();
    auto task = Open()->GetTaskByID(1);
    ASSERT_TRUE(task && task->trigger) << c.task;
    EXPECT_EQ(task->trigger->type, c.want_type) << c.task;
    EXPECT_EQ(task->trigger->enabled, c.want_enabled) << c.task;
    EXPECT_EQ(task->trigger->interval_seconds, c.want_interval) << c.task;
    EXPECT_EQ(File(), before) << "filled triggers are written with the next change only";
  }
}

TEST_F(TaskStoreTest, TypedStepsAndTheirLegacyListsAreLeftAlone) {
  // These steps already exist, so script_ids is left as read and no steps are generated from it.
  WriteFile(R"([{"id":2,"script_ids":[1],"steps":[{"id":"a","type":"ai","ai_instruction":"x"},{"id":"b","then_steps":[{"id":"c"}]}]}])");
  auto task = Open()->GetTaskByID(2);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->script_ids, std::vector<int64_t>{1});
  EXPECT_EQ(task->steps[0].type, "ai");
  // An explicit "ai" step without continue_on_error reads as false. Untyped steps, including
  // nested then_steps, default to "script" with continue_on_error true.
  EXPECT_FALSE(task->steps[0].continue_on_error);
  EXPECT_EQ(task->steps[1].type, "script");
  EXPECT_EQ(task->steps[1].then_steps[0].type, "script");
  EXPECT_TRUE(task->steps[1].then_steps[0].continue_on_error);
}

TEST_F(TaskStoreTest, CreateUpdateDeleteAndTriggerSetters) {
  auto store = Open();
  TaskDefinition d;
  d.name = "deploy";
  d.connection_ids = std::vector<int64_t>{1, 2};
  auto created = store->CreateTask(d);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, 1);
  EXPECT_EQ(created->created_at, "2026-12-14 09:30:00");
  // A task created without a trigger is given ManualTrigger().
  EXPECT_EQ(created->trigger, ManualTrigger());

  clock_->Advance(std::chrono::minutes(1));
  d.name = "deploy v2";
  d.trigger.reset();
  // The trigger was reset before updating, and the clock is one minute past creation, so
  // updated_at moves while created_at stays.
  ASSERT_TRUE(store->UpdateTask(1, d));
  auto updated = *Open()->GetTaskByID(1);
  EXPECT_EQ(updated.name, "deploy v2");
  EXPECT_FALSE(updated.trigger.has_value() && updated.trigger->type != "manual");
  EXPECT_EQ(updated.created_at, "2026-12-14 09:30:00");
  EXPECT_EQ(updated.updated_at, "2026-12-14 09:31:00");
  // The key is absent entirely, not written as null or as a manual trigger.
  EXPECT_EQ(File().find("\"trigger\""), std::string::npos) << "an update without trigger stores none";

  // Setting an interval turns the trigger into type "interval" with the given seconds, here 0. It
  // stays disabled until SetTaskAutoEnabled.
  ASSERT_TRUE(store->SetTaskAutoInterval(1, 0));
  auto t = *store->GetTaskByID(1);
  EXPECT_EQ(t.trigger->type, "interval");
  EXPECT_EQ(t.trigger->interval_seconds, 0);
  EXPECT_FALSE(t.trigger->enabled);
  ASSERT_TRUE(store->SetTaskAutoEnabled(1, true));
  EXPECT_TRUE(store->GetTaskByID(1)->trigger->enabled);
  // std::nullopt resets the trigger to the default manual one.
  ASSERT_TRUE(store->SetTaskTrigger(1, std::nullopt));
  EXPECT_EQ(store->GetTaskByID(1)->trigger, ManualTrigger());
  ASSERT_TRUE(store->UpdateLastExecutedAt(1));
  EXPECT_EQ(Open()->GetTaskByID(1)->last_executed_at, "2026-12-14 09:31:00");

  // Every mutator looks the id up first and fails with the same message when id 9 is absent.
  for (auto r : {store->DeleteTask(9), store->UpdateTask(9, d), store->SetTaskAutoEnabled(9, true),
                 store->SetTaskTrigger(9, std::nullopt), store->UpdateLastExecutedAt(9)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "task not found");
  }
  EXPECT_EQ(store->GetTaskByID(9).error().message(), "task not found");

  store->CreateTaskRunRecord(1, "deploy v2");
  ASSERT_TRUE(store->DeleteTask(1));
  EXPECT_TRUE(store->GetAllTasks().empty());
  // Deleting a task leaves its run records in the separate records file.
  EXPECT_EQ(store->GetTaskRunRecords(1)->size(), 1u) << "run records outlive their task";
  // Within the process the id is not reused; after a restart the highest comes back.
  EXPECT_EQ(store->CreateTask(d)->id, 2);
  ASSERT_TRUE(store->DeleteTask(2));
  // No task is left on file, so a newly opened store numbers from 1 again.
  EXPECT_EQ(Open()->CreateTask(d)->id, 1);
}

TEST_F(TaskStoreTest, CopiesShareNothingWithTheStore) {
  auto store = Open();
  TaskDefinition d;
  d.name = "a";
  ASSERT_TRUE(store->CreateTask(d));
  auto copy = *store->GetTaskByID(1);
  copy.name = "changed";
  // Changing the returned copy, including its trigger, must not reach the stored task.
  copy.trigger->enabled = true;
  EXPECT_EQ(store->GetTaskByID(1)->name, "a");
  EXPECT_FALSE(store->GetAllTasks()[0].trigger->enabled);
}

TEST_F(TaskStoreTest, PasswordParameterDefaultsAreProtectedOnFile) {
  auto store = Open();
  TaskDefinition d;
  d.name = "db";
  d.params = {TaskParam{"pw", "password", "s3cret", true, ""}, TaskParam{"user", "string", "root", false, ""}};
  auto created = store->CreateTask(d);
  ASSERT_TRUE(created);
  // The returned task keeps the plain default; only the file form is protected.
  EXPECT_EQ(created->params[0].default_value, "s3cret");
  std::string file = File();
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  // Password-type defaults are written with the "ENC:" prefix, while string defaults stay plain.
  EXPECT_NE(file.find("\"default_value\": \"ENC:"), std::string::npos);
  EXPECT_NE(file.find("\"default_value\": \"root\""), std::string::npos);
  EXPECT_EQ(Open()->GetTaskByID(1)->params[0].default_value, "s3cret");
  // A plain value left by an older version is still read.
  WriteFile(R"([{"id":1,"params":[{"name":"pw","type":"password","default_value":"old"}]}])");
  // A value without the prefix is returned as it stands.
  EXPECT_EQ(Open()->GetTaskByID(1)->params[0].default_value, "old");
}

TEST_F(TaskStoreTest, OpensInTheDataFolder) {
  // Open without a folder resolves the data folder through LOCALAPPDATA, which dir_ points at the
  // temporary root.
  auto store = TaskManager::Open(clock_);
  ASSERT_TRUE(store);
  TaskDefinition d;
  d.name = "x";
  ASSERT_TRUE((*store)->CreateTask(d));
  (*store)->CreateTaskRunRecord(1, "x");
  EXPECT_NE(File().find("\"name\": \"x\""), std::string::npos);
  // The run record written through TaskManager lands in the same config folder.
  EXPECT_NE(dir_.ReadFile("config/task_run_records.json").find("\"task_name\": \"x\""), std::string::npos);
}

TEST_F(TaskStoreTest, EmptyOrMissingFileStartsAtIdOne) {
  TaskDefinition d;
  d.name = "x";
  EXPECT_EQ(Open()->CreateTask(d)->id, 1);
  // This overwrites the file from the first open with zero bytes, which must again count as no
  // tasks.
  WriteFile("");
  EXPECT_EQ(Open()->CreateTask(d)->id, 1);
}

TEST_F(TaskStoreTest, UnreadableFileIsNeverOverwritten) {
  // The JSON is cut off mid-object, so parsing fails.
  const std::string broken = "[{\"id\": 1, \"name\": ";
  WriteFile(broken);
  auto store = Open();
  EXPECT_TRUE(store->GetAllTasks().empty());
  TaskDefinition d;
  d.name = "new";
  auto created = store->CreateTask(d);
  // Opening still succeeds with no tasks, but saving is refused rather than replacing the
  // unreadable history.
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message().starts_with("failed to save task: tasks.json could not be read"))
      << created.error().message();
  EXPECT_EQ(File(), broken);
}

TEST_F(TaskStoreTest, TwoProcessesKeepEachOthersTasks) {
  auto a = Open();
  auto b = Open();
  TaskDefinition d;
  d.name = "from a";
  ASSERT_TRUE(a->CreateTask(d));
  d.name = "from b";
  auto from_b = b->CreateTask(d);
  ASSERT_TRUE(from_b);
  // b rereads the file before saving, so it sees a's task 1 and picks 2.
  EXPECT_EQ(from_b->id, 2);
  ASSERT_TRUE(a->SetTaskAutoEnabled(2, true)) << "a sees b's task once the file changed";
  auto all = Open()->GetAllTasks();
  ASSERT_EQ(all.size(), 2u);
  // Tasks come back in id order, so index 1 is b's task, enabled through a.
  EXPECT_TRUE(all[1].trigger->enabled);
}

}  // namespace
}  // namespace qel::taskmanager
