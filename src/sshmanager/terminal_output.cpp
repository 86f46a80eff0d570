/*
 * Implements the bounded hand-off between one reader and one batcher, using a mutex and two
 * condition variables, plus the batcher loop that drains it. Push and Pop wake the other side
 * after unlocking, and Close wakes both.
 */
#include "sshmanager/terminal_output.h"

#include "utils/utf8.h"

namespace qel::sshmanager {

bool OutputQueue::Push(OutputChunk chunk) {
  std::unique_lock lock(mu_);
  not_full_.wait(lock, [&] { return closed_ || chunks_.size() < capacity_; });
  if (closed_) return false;
  chunks_.push_back(std::move(chunk));
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

OutputQueue::Popped OutputQueue::Pop(bool wait) {
  std::unique_lock lock(mu_);
  if (wait) not_empty_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
  // An empty closed queue reports kClosed. An empty open one reports kEmpty, which only a
  // non-waiting pop can see.
  if (chunks_.empty()) return {closed_ ? PopStatus::kClosed : PopStatus::kEmpty, {}};
  OutputChunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return {PopStatus::kChunk, std::move(chunk)};
}

void OutputQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

void RunOutputBatcher(OutputQueue& queue, size_t threshold, const std::function<void(std::string_view)>& flush) {
  // Reused across flushes: its capacity stays, so a steady stream allocates nothing here.
  std::string collected;
  // Flushes everything but an incomplete character at the end, unless the stream is over.
  auto flush_collected = [&](bool stream_over) {
    // If collected ends with the first two bytes of a three-byte character, keep is 2 and those
    // bytes wait for the next read.
    const size_t keep = stream_over ? 0 : utils::IncompleteTailLength(collected);
    const size_t ready = collected.size() - keep;
    if (ready == 0) return;
    flush(std::string_view(collected.data(), ready));
    collected.erase(0, ready);
  };
  // Adds one popped entry; true when the stream has ended.
  auto take = [&](OutputQueue::Popped& popped) {
    // The data of an end chunk is not appended.
    if (popped.status == OutputQueue::PopStatus::kClosed || popped.chunk.end) return true;
    collected.append(popped.chunk.data);
    if (collected.size() >= threshold) flush_collected(false);
    return false;
  };

  while (true) {
    auto popped = queue.Pop(true);
    if (take(popped)) break;
    while (true) {
      auto more = queue.Pop(false);
      if (more.status == OutputQueue::PopStatus::kEmpty) break;
      if (take(more)) {
        flush_collected(true);
        return;
      }
    }
    // Reached when the queue ran empty: everything complete is flushed before the next waiting
    // pop.
    flush_collected(false);
  }
  flush_collected(true);
}

}  // namespace qel::sshmanager
