// Command runs on one client: exit codes and signals, standard input, cancellation,
// the output cap, and many runs at once from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sshclient/harness_dial.h"

namespace qel::sshclient {
namespace {

using testing::HarnessOptions;
using testing::HarnessTest;
using testing::MustDial;

// SetUp dials once per test, so every test gets a fresh connection; a fatal failure in SetUp keeps
// the test body from running with a null client.
class ExecTest : public HarnessTest {
 protected:
  void SetUp() override {
    // The base check runs first, so a missing harness stops the test before any dial.
    HarnessTest::SetUp();
    client_ = MustDial(HarnessOptions());
    ASSERT_TRUE(client_);
  }
  std::shared_ptr<SshClient> client_;
};

TEST_F(ExecTest, ExitCodesAndSignals) {
  struct Case {
    std::string command;
    int64_t exit_code;
    std::string out, err;
  };
  // A shell killed by a signal reports 128 plus the signal number: TERM (15) gives 143, KILL (9)
  // gives 137 and HUP (1) gives 129.
  const Case cases[] = {
      {"true", 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"kill -TERM $$", 143, "", ""},
      {"kill -KILL $$", 137, "", ""},
      {"kill -HUP $$", 129, "", ""},
      {"kill -USR1 $$", 128, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = client_->Run(c.command);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->status.ExitCode(), c.exit_code);
    EXPECT_EQ(out->stdout_text, c.out);
    EXPECT_EQ(out->stderr_text, c.err);
  }
}

TEST_F(ExecTest, StandardInputReachesTheCommandAndEndsAfterIt) {
  // 3 MiB plus 17 bytes, 3,145,745 in all.
  std::string big(3 * 1024 * 1024 + 17, 'x');  // several channel windows
  // Each byte is a letter picked by its offset modulo 26, so offset 27 holds 'b'; a shifted or
  // lost chunk breaks the pattern.
  for (char& ch : big) ch = static_cast<char>('a' + (&ch - big.data()) % 26);
  RunOptions opts;
  opts.stdin_text = big;
  auto out = client_->Run("cat", opts);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text.size(), big.size());
  // Compared with == so a failure does not print two 3 MiB strings.
  EXPECT_TRUE(out->stdout_text == big);

  // Without input, a reader sees end-of-input at once instead of waiting forever.
  auto none = client_->Run("cat; echo done");
  ASSERT_TRUE(none) << none.error().message();
  // cat ends at once because a run without stdin_text still closes input, letting echo run.
  EXPECT_EQ(none->stdout_text, "done\n");
}

TEST_F(ExecTest, CancellationEndsALongCommandPromptly) {
  std::stop_source stop;
  // Stop is requested 300 ms into the run, from another thread while Run blocks.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // Default options plus the stop token; Run must give kErrCancelled instead of waiting out sleep
  // 30.
  auto out = client_->Run("sleep 30", {}, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(kErrCancelled)) << out.error().message();
  // Fails if the command was left to run its 30 s instead of being cut short.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The client stays usable.
  auto after = client_->Run("echo ok");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->stdout_text, "ok\n");
}

TEST_F(ExecTest, CollectedOutputIsCappedWithAMark) {
  RunOptions opts;
  // 1,000,000 bytes of stdout against a 100,000-byte cap: stdout keeps 100,000 bytes plus the
  // mark, while stderr's 10 bytes stay whole and unmarked.
  opts.output_cap = 100000;
  auto out = client_->Run("head -c 1000000 /dev/zero; head -c 10 /dev/zero >&2", opts);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_FALSE(out->stderr_truncated);
  EXPECT_EQ(out->stdout_text.size(), opts.output_cap + kTruncationMark.size());
  EXPECT_TRUE(out->stdout_text.ends_with(kTruncationMark));
  EXPECT_EQ(out->stderr_text.size(), 10u);
  // The cap applies only to the collected text; the command still exits 0.
  EXPECT_EQ(out->status.ExitCode(), 0);
}

TEST_F(ExecTest, ManyThreadsRunOnOneClientAtOnce) {
  // More runs than the server's session limit, so some wait for a free slot.
  constexpr int kThreads = 16;
  // 16 threads times 4 runs gives 64 runs in all.
  constexpr int kRunsPerThread = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable keeps changing.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        // Each run gets its own input such as "w3-2" and exits with its round number, so output or
        // a status crossed between channels shows as a mismatch.
        const std::string word = "w" + std::to_string(t) + "-" + std::to_string(i);
        RunOptions opts;
        opts.stdin_text = word;
        auto out = client_->Run("cat; exit " + std::to_string(i), opts);
        if (out && out->stdout_text == word && out->status.ExitCode() == i) {
          ++good;
        } else {
          // ADD_FAILURE is non-fatal, so the bad run is reported and the thread carries on.
          ADD_FAILURE() << word << ": " << (out ? out->stdout_text : out.error().message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRunsPerThread);
}

TEST_F(ExecTest, AClosedClientFailsCallsAndClosingTwiceIsHarmless) {
  client_->Close();
  // The second Close must be harmless.
  client_->Close();
  EXPECT_TRUE(client_->IsClosed());
  auto out = client_->Run("true");
  ASSERT_FALSE(out);
  // A closed client must refuse runs with exactly this message.
  EXPECT_EQ(out.error().message(), "ssh: connection closed");
  EXPECT_FALSE(client_->KeepAlive(std::chrono::seconds(1)));
}

TEST_F(ExecTest, KeepAliveSucceedsOnALiveConnection) {
  EXPECT_TRUE(client_->KeepAlive(std::chrono::seconds(5)));
  EXPECT_FALSE(client_->IsClosed());
}

}  // namespace
}  // namespace qel::sshclient
