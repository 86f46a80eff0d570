#include "sshmanager/terminal_output.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qel::sshmanager {
namespace {

constexpr size_t kThreshold = 8192;

OutputChunk Data(std::string text) { return {std::move(text), std::nullopt}; }
OutputChunk End() { return {{}, Error::Msg("EOF")}; }

// Queues every chunk first, then runs the batcher to the end of the stream.
std::vector<std::string> BatchAll(std::vector<OutputChunk> chunks) {
  OutputQueue queue(chunks.size() + 1);
  for (auto& chunk : chunks) EXPECT_TRUE(queue.Push(std::move(chunk)));
  std::vector<std::string> flushed;
  RunOutputBatcher(queue, kThreshold, [&](std::string_view text) { flushed.emplace_back(text); });
  return flushed;
}

TEST(OutputBatcherTest, CoalescesWhatIsWaitingAndFlushesAtTheThreshold) {
  struct Case {
    const char* name;
    std::vector<OutputChunk> chunks;
    std::vector<std::string> want;
  };
  const std::string big(kThreshold, 'x');
  std::vector<Case> cases;
  cases.push_back({"a burst becomes one text", {}, {"abcdef"}});
  cases.back().chunks.push_back(Data("ab"));
  cases.back().chunks.push_back(Data("cd"));
  cases.back().chunks.push_back(Data("ef"));
  cases.back().chunks.push_back(End());
  cases.push_back({"reaching the threshold flushes at once", {}, {big + "a", "bc"}});
  cases.back().chunks.push_back(Data(big + "a"));
  cases.back().chunks.push_back(Data("b"));
  cases.back().chunks.push_back(Data("c"));
  cases.back().chunks.push_back(End());
  cases.push_back({"nothing flushed for an empty stream", {}, {}});
  cases.back().chunks.push_back(End());
  for (auto& c : cases) EXPECT_EQ(BatchAll(std::move(c.chunks)), c.want) << c.name;
}

TEST(OutputBatcherTest, NeverCutsAUtf8CharacterBetweenReads) {
  // "中文" is E4 B8 AD E6 96 87; the reads split both characters.
  const std::string text = "\xe4\xb8\xad\xe6\x96\x87";
  std::vector<OutputChunk> chunks;
  std::string big(kThreshold - 1, 'x');
  chunks.push_back(Data(big + text.substr(0, 2)));  // reaches the threshold mid-character
  chunks.push_back(Data(text.substr(2, 2)));
  chunks.push_back(Data(text.substr(4)));
  chunks.push_back(End());
  const auto flushed = BatchAll(std::move(chunks));
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0], big);
  EXPECT_EQ(flushed[1], text);
}

TEST(OutputBatcherTest, QuietOutputGoesOutWithoutWaitingForMore) {
  OutputQueue queue(64);
  std::vector<std::string> flushed;
  std::mutex mu;
  std::condition_variable cv;
  std::jthread batcher([&] {
    RunOutputBatcher(queue, kThreshold, [&](std::string_view text) {
      std::lock_guard lock(mu);
      flushed.emplace_back(text);
      cv.notify_all();
    });
  });
  ASSERT_TRUE(queue.Push(Data("k")));
  {
    std::unique_lock lock(mu);
    // No timer is involved: the echo is flushed as soon as the queue runs empty.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return flushed.size() == 1; }));
    EXPECT_EQ(flushed[0], "k");
  }
  // An incomplete character waits for its end; the end of the stream flushes it as it is.
  ASSERT_TRUE(queue.Push(Data("\xe4\xb8")));
  ASSERT_TRUE(queue.Push(End()));
  batcher.join();
  EXPECT_EQ(flushed, (std::vector<std::string>{"k", "\xe4\xb8"}));
}

TEST(OutputQueueTest, CloseReleasesABlockedReaderAndDrainsFirst) {
  OutputQueue queue(1);
  ASSERT_TRUE(queue.Push(Data("a")));
  std::atomic<bool> pushed_after_close{true};
  std::jthread reader([&] { pushed_after_close = queue.Push(Data("b")); });  // waits: the queue is full
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  reader.join();
  EXPECT_FALSE(pushed_after_close);
  auto first = queue.Pop(true);
  EXPECT_EQ(first.status, OutputQueue::PopStatus::kChunk);
  EXPECT_EQ(first.chunk.data, "a");
  EXPECT_EQ(queue.Pop(true).status, OutputQueue::PopStatus::kClosed);
}

}  // namespace
}  // namespace qel::sshmanager
