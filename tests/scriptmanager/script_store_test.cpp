/*
 * Tests ScriptManager, which keeps script records in config/scripts.json, run records in
 * config/script_run_records.json and each script's text in its own file in the scripts folder. The
 * fixture opens a manager on the TempAppDir with a fixed clock so created_at is predictable, and
 * Mode reads permission bits. Tests cover file naming, exact contents and modes, name checks, id
 * numbering, refusal of stored paths outside the scripts folder, run record status changes,
 * Reload, broken files and two managers sharing one folder.
 */
#include "scriptmanager/script_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/temp_app_dir.h"
#include "utils/files.h"

namespace qel::scriptmanager {
namespace {

namespace fs = std::filesystem;

class ScriptStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScriptManager> Open() {
    // The clock callable fixes the time the manager stamps on new records.
    auto store = ScriptManager::OpenIn(dir_.config_dir(), scripts_dir(), [] {
      return std::chrono::system_clock::from_time_t(1797000000);
    });
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return store ? std::move(*store) : nullptr;
  }
  fs::path scripts_dir() const { return dir_.app_dir() / "scripts"; }
  static mode_t Mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  qel::testing::TempAppDir dir_;
};

TEST_F(ScriptStoreTest, OpensEmptyAndCreatesTheFolders) {
  auto store = Open();
  EXPECT_TRUE(store->GetAllScripts().empty());
  EXPECT_TRUE(fs::is_directory(scripts_dir()));
  EXPECT_TRUE(fs::is_directory(dir_.config_dir()));
  // Script ids and run record ids are counted separately, each starting at 1.
  EXPECT_EQ(store->CreateScript("a", "", "shell", "x", "", std::nullopt)->id, 1);
  EXPECT_EQ(store->CreateRunRecord(1, "a", 2, "web", std::nullopt, false)->id, 1);
}

TEST_F(ScriptStoreTest, OpensInTheApplicationDirectory) {
  // Open without arguments uses the application folder, here the fixture's TempAppDir, so the same
  // paths as with OpenIn apply.
  auto store = ScriptManager::Open();
  ASSERT_TRUE(store);
  auto s = (*store)->CreateScript("a", "", "shell", "x", "", std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(fs::path(s->file_path), scripts_dir() / "1_a.sh");
  EXPECT_TRUE(fs::exists(dir_.config_dir() / "scripts.json"));
}

TEST_F(ScriptStoreTest, FileNamesComeFromIdSanitisedNameAndLanguage) {
  struct Case {
    int64_t id;
    const char* name;
    const char* language;
    const char* want;
  };
  const Case cases[] = {
      {5, "web/db:1", "shell", "5_web_db_1.sh"},
      {6, R"(a\b*c?d"e<f>g|h)", "python", "6_a_b_c_d_e_f_g_h.py"},
      {7, "清理 日志", "javascript", "7_清理 日志.js"},
      {8, "x", "powershell", "8_x.ps1"},
      {9, "x", "Shell", "9_x.txt"},
      {10, "x", "bash", "10_x.txt"},
      {11, "", "", "11_.txt"},
      {12, "../../etc/passwd", "shell", "12_.._.._etc_passwd.sh"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptFileName(c.id, c.name, c.language), c.want) << c.name;
}

TEST_F(ScriptStoreTest, CreateWritesTheFileExactlyAndTheRecord) {
  auto store = Open();
  // CRLF, a missing final newline and an invalid UTF-8 byte check that content is written without
  // any conversion.
  const std::string content = "#!/bin/sh\r\necho 'hi'\n\xff";
  auto s = store->CreateScript("web/db:1", "d", "shell", content, "write a script",
                               std::vector<ScriptArgument>{{"host", "string", "h", true, "the host"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->file_path, (scripts_dir() / "1_web_db_1.sh").string());
  EXPECT_EQ(*utils::ReadFile(s->file_path), content);
  // Script files are 0644 while scripts.json is 0600.
  EXPECT_EQ(Mode(s->file_path), 0644u);
  EXPECT_EQ(Mode(dir_.config_dir() / "scripts.json"), 0600u);
  EXPECT_EQ(*store->GetScriptContent(1), content);
  auto reopened = Open()->GetScriptByID(1);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, *s);
  EXPECT_EQ(reopened->created_at, utils::FormatLocalTime(std::chrono::system_clock::from_time_t(1797000000)));

  // The name alone decides, whatever the language, and the check runs before any file is written,
  // so no 2_ file appears.
  auto dup = store->CreateScript("web/db:1", "", "python", "y", "", std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "script name 'web/db:1' already exists");
  EXPECT_FALSE(fs::exists(scripts_dir() / "2_web_db_1.py"));
}

TEST_F(ScriptStoreTest, ArgumentsAreNullWhenNoneWereGiven) {
  auto store = Open();
  ASSERT_TRUE(store->CreateScript("a", "", "shell", "", "", std::nullopt));
  // nullopt and an empty vector stay distinct in the file, as null and [].
  ASSERT_TRUE(store->CreateScript("b", "", "shell", "", "", std::vector<ScriptArgument>{}));
  std::string file = dir_.ReadFile("config/scripts.json");
  EXPECT_NE(file.find("\"arguments\": null"), std::string::npos);
  EXPECT_NE(file.find("\"arguments\": []"), std::string::npos);
}

TEST_F(ScriptStoreTest, UpdatesKeepTheFileAndCheckNames) {
  auto store = Open();
  ASSERT_TRUE(store->CreateScript("a", "", "shell", "old", "", std::nullopt));
  ASSERT_TRUE(store->CreateScript("b", "", "shell", "", "", std::nullopt));
  // Keeping a script's own name is not a clash; only another script's name is.
  ASSERT_TRUE(store->UpdateScript(1, "a", "same name is fine", "python", "", std::nullopt));
  auto taken = store->UpdateScript(1, "b", "", "shell", "", std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "script name 'b' already exists");
  ASSERT_TRUE(store->UpdateScriptContent(1, "new"));
  auto s = *store->GetScriptByID(1);
  EXPECT_EQ(s.language, "python");
  EXPECT_EQ(s.file_path, (scripts_dir() / "1_a.sh").string()) << "the file keeps its name and extension";
  EXPECT_EQ(*store->GetScriptContent(1), "new");
  // Updating metadata, updating content and deleting all report the same error for an unknown id.
  for (auto r : {store->UpdateScript(9, "z", "", "", "", std::nullopt), store->UpdateScriptContent(9, ""),
                 store->DeleteScript(9)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "script not found");
  }
}

TEST_F(ScriptStoreTest, DeleteKeepsFileAndRunRecordsAndIdsRestartFromTheHighest) {
  auto store = Open();
  // The planted file has ids 3 and 7, so the reopened manager hands out 8, one past the highest.
  dir_.WriteFile("config/scripts.json", R"([{"id":3,"name":"x"},{"id":7,"name":"y"}])");
  store = Open();
  auto s = store->CreateScript("z", "", "shell", "c", "", std::nullopt);
  EXPECT_EQ(s->id, 8);
  ASSERT_TRUE(store->CreateRunRecord(8, "z", 1, "c", std::nullopt, false));
  // Deleting removes only the record: the script file and its run record stay.
  ASSERT_TRUE(store->DeleteScript(8));
  EXPECT_TRUE(fs::exists(s->file_path));
  EXPECT_EQ(store->GetRunRecords().size(), 1u);
  // A new manager counts from the highest id left in the file, 7, so 8 is given out again.
  EXPECT_EQ(Open()->CreateScript("again", "", "shell", "", "", std::nullopt)->id, 8);
}

TEST_F(ScriptStoreTest, ImportReadsTheSourceFile) {
  auto store = Open();
  dir_.WriteFile("src.py", "print(1)\n");
  // Import copies the source text into the script's own file, and an imported script has no AI
  // prompt.
  auto s = store->ImportScriptFromFile("imp", "", "python", std::nullopt, dir_.app_dir() / "src.py");
  ASSERT_TRUE(s);
  EXPECT_EQ(*store->GetScriptContent(s->id), "print(1)\n");
  EXPECT_EQ(s->ai_prompt, "");
  auto missing = store->ImportScriptFromFile("other", "", "python", std::nullopt, dir_.app_dir() / "nope.py");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("failed to read source file: ")) << missing.error().message();
}

// A path in scripts.json is data from a file anyone with access to the folder (or
// a restored backup) may have written: it must never lead reads or writes
// outside the scripts folder.
TEST_F(ScriptStoreTest, StoredPathsOutsideTheScriptsFolderAreRefused) {
  dir_.WriteFile("secret.txt", "private");
  fs::create_directories(scripts_dir());
  fs::create_symlink(dir_.app_dir() / "secret.txt", scripts_dir() / "3_link.sh");
  const std::string outside = (dir_.app_dir() / "secret.txt").string();
  const std::string dotdot = (scripts_dir() / ".." / "secret.txt").string();
  const std::string link = (scripts_dir() / "3_link.sh").string();
  dir_.WriteFile("config/scripts.json", R"([{"id":1,"name":"a","file_path":")" + outside +
                                            R"("},{"id":2,"name":"b","file_path":")" + dotdot +
                                            R"("},{"id":3,"name":"c","file_path":")" + link +
                                            R"("},{"id":4,"name":"d","file_path":"relative.sh"}])");
  auto store = Open();
  // The four stored paths are an absolute path outside the folder, a path leaving it through .., a
  // symlink inside it pointing out, and a relative path; each is refused for reading and for
  // writing, and the secret file keeps its text.
  for (int64_t id : {1, 2, 3, 4}) {
    auto read = store->GetScriptContent(id);
    ASSERT_FALSE(read) << id;
    EXPECT_TRUE(read.error().message().starts_with("failed to read script file: ")) << read.error().message();
    auto write = store->UpdateScriptContent(id, "overwritten");
    ASSERT_FALSE(write) << id;
    EXPECT_TRUE(write.error().message().starts_with("failed to update script file: ")) << write.error().message();
  }
  EXPECT_EQ(dir_.ReadFile("secret.txt"), "private");
}

TEST_F(ScriptStoreTest, RunRecordsFollowTheirStatus) {
  auto store = Open();
  std::vector<ScriptArgument> args{{"n", "int", "3", false, ""}};
  // A run record may name script id 0; a new one is waiting with exit code -1 and no exec steps.
  auto rec = store->CreateRunRecord(0, "tmp", 2, "web", args, true);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, "waiting");
  EXPECT_EQ(rec->exit_code, -1);
  EXPECT_FALSE(rec->exec_steps.has_value());
  std::string file = dir_.ReadFile("config/script_run_records.json");
  // Without a task the task_id member is left out of the file, while missing exec steps are
  // written as null.
  EXPECT_EQ(file.find("task_id"), std::string::npos);
  EXPECT_NE(file.find("\"exec_steps\": null"), std::string::npos);
  EXPECT_NE(Open()->CreateRunRecordWithTask(1, "s", 2, "web", args, false, 5)->task_id, 0);
  EXPECT_NE(dir_.ReadFile("config/script_run_records.json").find("\"task_id\": 5"), std::string::npos);

  // Moving to running stamps started_at; the later failed and success updates keep it and stamp
  // finished_at.
  ASSERT_TRUE(store->UpdateRunRecord(rec->id, "running", "", -1));
  std::string started = store->GetRunRecordByID(rec->id)->started_at;
  EXPECT_FALSE(started.empty());
  ASSERT_TRUE(store->UpdateRunRecord(rec->id, "failed", "boom", 2));
  ASSERT_TRUE(store->UpdateRunRecord(rec->id, "success", "ok", 0));
  store->AddExecStep(rec->id, "▶ step");
  // Steps for id 0 or an unknown id are dropped without error.
  store->AddExecStep(0, "ignored");
  store->AddExecStep(99, "ignored");
  // A fresh manager reads the file, so status, times, steps and arguments must have been saved.
  auto got = *Open()->GetRunRecordByID(rec->id);
  EXPECT_EQ(got.status, "success");
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.started_at, started);
  EXPECT_FALSE(got.finished_at.empty());
  EXPECT_EQ(got.exec_steps, std::vector<std::string>{"▶ step"});
  EXPECT_EQ(got.arguments, args);
  EXPECT_EQ(store->UpdateRunRecord(99, "x", "", 0).error().message(), "run record not found");
}

TEST_F(ScriptStoreTest, ReloadRereadsBothFilesAndReportsAMissingScriptsFile) {
  auto store = Open();
  ASSERT_TRUE(store->CreateRunRecord(1, "a", 1, "c", std::nullopt, false));
  ASSERT_TRUE(store->CreateRunRecord(1, "a", 1, "c", std::nullopt, false));
  // Both files are replaced behind the manager: one run record with id 1 and one script with id 4.
  dir_.WriteFile("config/script_run_records.json", R"([{"id":1}])");
  dir_.WriteFile("config/scripts.json", R"([{"id":4,"name":"restored"}])");
  ASSERT_TRUE(store->Reload());
  EXPECT_EQ(store->GetAllScripts().size(), 1u);
  // After Reload the next run record id is 2, one past the highest in the replaced file, not 3.
  EXPECT_EQ(store->CreateRunRecord(1, "a", 1, "c", std::nullopt, false)->id, 2);

  fs::remove(dir_.config_dir() / "scripts.json");
  // Reload, unlike opening, reports a missing scripts file with the system error text, and the
  // scripts in memory are emptied.
  auto r = store->Reload();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(store->GetAllScripts().empty());
  EXPECT_TRUE(Open()->GetAllScripts().empty()) << "opening treats a missing file as empty";
}

TEST_F(ScriptStoreTest, UnreadableFilesAreKept) {
  dir_.WriteFile("config/scripts.json", "{broken");
  // A scripts file that does not parse stops the manager from opening at all.
  auto refused = ScriptManager::OpenIn(dir_.config_dir(), scripts_dir());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("failed to load scripts: ")) << refused.error().message();

  fs::remove(dir_.config_dir() / "scripts.json");
  dir_.WriteFile("config/script_run_records.json", "[{");
  auto store = Open();
  EXPECT_TRUE(store->GetRunRecords().empty());
  // A run records file that does not parse opens as empty, but the next record cannot be saved,
  // and the broken text is left untouched.
  EXPECT_FALSE(store->CreateRunRecord(1, "a", 1, "c", std::nullopt, false));
  EXPECT_EQ(dir_.ReadFile("config/script_run_records.json"), "[{");
}

TEST_F(ScriptStoreTest, TwoProcessesKeepEachOthersScripts) {
  auto a = Open();
  auto b = Open();
  // b was opened before a's script existed, so b's create must reread the file to give id 2 and
  // keep a's script.
  ASSERT_TRUE(a->CreateScript("from a", "", "shell", "1", "", std::nullopt));
  auto from_b = b->CreateScript("from b", "", "shell", "2", "", std::nullopt);
  ASSERT_TRUE(from_b);
  EXPECT_EQ(from_b->id, 2);
  EXPECT_EQ(*utils::ReadFile(from_b->file_path), "2");
  EXPECT_FALSE(b->CreateScript("from a", "", "shell", "", "", std::nullopt)) << "b now knows a's name";
  // a finds script 2 only by reading the file b changed, and b then reads a's new text from the
  // script file.
  EXPECT_TRUE(a->UpdateScriptContent(2, "changed by a")) << "a finds b's script in the changed file";
  EXPECT_EQ(*b->GetScriptContent(2), "changed by a");
  EXPECT_EQ(Open()->GetAllScripts().size(), 2u);
}

}  // namespace
}  // namespace qel::scriptmanager
