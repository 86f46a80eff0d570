/*
 * Checks StoreFile through LineStore, a store of newline-ended lines: Update reloads and parses
 * the current file before writing, so writers in one or several processes keep every record, an
 * unparsable file is left untouched, a write that dies midway leaves the old content, modes are
 * set exactly, and StoreChangeError reports failures as the caller asks.
 */
#include "utils/store_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/temp_app_dir.h"
#include "utils/files.h"
#include "utils/logging.h"

namespace qel::utils {
namespace {

// A minimal store: one line per record.
struct LineStore {
  StoreFile file;
  std::vector<std::string> lines;

  // 0600 is the mode the store writes the file with.
  explicit LineStore(std::filesystem::path p) : file(std::move(p), 0600) {}

  // An absent file means an empty store, text containing "BROKEN" stands for unparsable content,
  // and a last line without a trailing newline is dropped.
  Result<void> Parse(const std::optional<std::string>& content) {
    lines.clear();
    if (!content) return {};
    if (content->find("BROKEN") != std::string::npos) return Fail("cannot parse store");
    std::string cur;
    for (char c : *content) {
      if (c == '\n') lines.push_back(std::exchange(cur, {}));
      else cur += c;
    }
    return {};
  }
  Result<void> Open() { return Parse(QEL_TRY(file.Load())); }
  Result<void> Add(std::string line) {
    // Update hands the file's current content to the first callback and only after it parses asks
    // the second for the new text, which is rebuilt from the freshly loaded lines so other
    // writers' records are kept.
    return file.Update([this](const auto& c) { return Parse(c); },
                       [&]() -> Result<std::string> {
                         lines.push_back(line);
                         std::string out;
                         for (auto& l : lines) out += l + "\n";
                         return out;
                       });
  }
};

TEST(StoreFile, TwoWritersNeverLoseEachOthersRecords) {
  testing::TempAppDir tmp;
  auto path = tmp.root() / "store.txt";
  LineStore a(path), b(path);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_TRUE(a.Add("from a"));
  ASSERT_TRUE(b.Add("from b"));  // b has not seen a's write: must reload first
  ASSERT_TRUE(a.Add("again a"));
  EXPECT_EQ(*ReadFile(path), "from a\nfrom b\nagain a\n");
}

TEST(StoreFile, ConcurrentProcessesAllLand) {
  testing::TempAppDir tmp;
  auto path = tmp.root() / "store.txt";
  constexpr int kProcs = 6, kEach = 20;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      LineStore s(path);
      if (!s.Open()) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        if (!s.Add(std::to_string(p) + ":" + std::to_string(i))) _exit(2);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  LineStore check(path);
  ASSERT_TRUE(check.Open());
  // Six processes each adding 20 lines must leave 120, so no concurrent update may drop another's
  // line.
  EXPECT_EQ(check.lines.size(), static_cast<size_t>(kProcs * kEach));
}

TEST(StoreFile, UnparsableFileIsNeverOverwritten) {
  testing::TempAppDir tmp;
  auto path = tmp.root() / "store.txt";
  LineStore s(path);
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Add("one"));
  ASSERT_TRUE(WriteFileAtomic(path, "BROKEN by hand", 0600));
  auto r = s.Add("two");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot parse store");
  // The refusal comes from Parse, and the hand-written text survives unchanged.
  EXPECT_EQ(*ReadFile(path), "BROKEN by hand");
}

TEST(StoreFile, CrashDuringWriteLeavesTheOldFile) {
  testing::TempAppDir tmp;
  auto path = tmp.root() / "store.txt";
  ASSERT_TRUE(WriteFileAtomic(path, "old content\n", 0600));
  pid_t pid = ::fork();
  if (pid == 0) {
    SetAtomicWriteFaultForTesting([] { _exit(7); });  // the process dies mid-write
    (void)WriteFileAtomic(path, std::string(1 << 20, 'n'), 0600);
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  // The child must die with status 7 from the fault hook, so it stopped mid-write, and the file
  // must still hold the old text.
  EXPECT_EQ(*ReadFile(path), "old content\n");
}

TEST(StoreFile, ModeIsExactAndNeverWorldWritable) {
  testing::TempAppDir tmp;
  auto path = tmp.root() / "groups.json";
  ::umask(0077);
  // With umask 0077 the requested 0644 must still come out exact, so the umask does not decide the
  // mode.
  ASSERT_TRUE(WriteFileAtomic(path, "[]", 0644));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(WriteFileAtomic(path, "[]", 0666));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A requested 0666 must not end world-writable; only that bit is checked.
  EXPECT_EQ(st.st_mode & 0002, 0u);
  ::umask(0022);
}

// Store methods hand a refusal back in their own words and report a write
// failure under their prefix, logging it (and only it) with their own file and line.
TEST(StoreFile, ChangeErrorsAsTheCallerReportsThem) {
  testing::TempAppDir tmp;
  using Kind = StoreChangeError::Kind;
  struct Case {
    Kind kind;
    std::string prefix;
    bool log;
    std::string want;
    bool logged;
  };
  // A refusal returns the cause alone and is never logged; a write failure gets the prefix when
  // one is given and is logged only when a logger is passed.
  const Case cases[] = {
      {Kind::kRefused, "failed to save", true, "cause", false},
      {Kind::kRefused, "", false, "cause", false},
      {Kind::kWrite, "failed to save", true, "failed to save: cause", true},
      {Kind::kWrite, "failed to save", false, "failed to save: cause", false},
      {Kind::kWrite, "", true, "cause", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto log_path = tmp.root() / ("case" + std::to_string(i) + ".log");
    Logger log;
    ASSERT_TRUE(log.OpenFile(log_path, Logger::Mirror::kNone));
    // The cause carries kErrNotFound, which every reported error must keep.
    const StoreChangeError failure{c.kind, Error::Of(kErrNotFound, "cause")};
    // The expected line is that of the Reported call below, since the log entry must name the
    // caller's file and line.
    const int line = __LINE__ + 1;
    Error reported = failure.Reported(c.prefix, c.log ? &log : nullptr, "Saving failed");
    EXPECT_EQ(reported.message(), c.want) << i;
    EXPECT_TRUE(reported.Is(kErrNotFound)) << i;
    std::string logged = *ReadFile(log_path);
    if (c.logged) {
      EXPECT_TRUE(logged.ends_with(" store_file_test.cpp:" + std::to_string(line) + ": Saving failed: cause\n")) << logged;
    } else {
      EXPECT_EQ(logged, "") << i;
    }
  }
}

}  // namespace
}  // namespace qel::utils
