// The path of a terminal's standard output from the reader to the page: a bounded
// queue of reads and the batcher that coalesces them into page events.
//
// Every event crosses into the web view, so a burst of output (a long listing, a
// build log) must become a few large texts, while an echoed keystroke must go out
// at once. The batcher takes every read already waiting, flushes when the queue
// runs empty or the collection reaches the threshold, and never cuts a UTF-8
// character: an incomplete tail stays collected until the next read completes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::sshmanager {

// One read of standard output, or the end of the stream (`end` set, `data` empty).
struct OutputChunk {
  std::string data;
  std::optional<Error> end;
};

// A queue of at most `capacity` chunks between one reader and one batcher.
// Thread-safe.
class OutputQueue {
 public:
  explicit OutputQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full, so a slow consumer slows the reader. False
  // once the queue is closed (the chunk is dropped).
  bool Push(OutputChunk chunk);

  enum class PopStatus { kChunk, kEmpty, kClosed };
  struct Popped {
    PopStatus status;
    OutputChunk chunk;
  };
  // Waits for a chunk (`wait`) or looks without waiting. A closed queue still
  // hands out what it holds before reporting kClosed.
  Popped Pop(bool wait);

  // Ends the queue: pushes fail and a waiting pop returns.
  void Close();

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<OutputChunk> chunks_;
  bool closed_ = false;
};

// Coalesces the queue's chunks into texts for `flush` until the stream ends (a
// chunk with `end`, or a closed queue), then flushes what is left, an incomplete
// character included. Runs on the calling thread. A flush may exceed `threshold`.
//
// No timer is needed: the queue is drained before waiting, and whatever was taken
// is flushed when it runs empty, so nothing but an incomplete character tail is
// ever collected while the batcher waits.
void RunOutputBatcher(OutputQueue& queue, size_t threshold, const std::function<void(std::string_view)>& flush);

}  // namespace qel::sshmanager
