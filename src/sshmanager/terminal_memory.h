// What a terminal session remembers of its conversation for the AI assistant: the
// most recent output entries and the commands the user entered, each tied to the
// output line where it started. Both are fixed in size so a session that runs for
// days stays small. Not thread-safe: the session guards each with its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qel::sshmanager {

// The last kSize output entries. Each batch is split at every line feed and every
// piece is stored, the one after the last line feed too (even when empty), so a
// line that arrives in two batches takes two entries. Entries keep carriage
// returns and escape sequences as they came.
class OutputRing {
 public:
  static constexpr size_t kSize = 500;
  // A single "line" can be megabytes of output without a line feed; entries are cut
  // (at a character boundary) so the ring stays under 1 MiB whatever the output.
  static constexpr size_t kMaxEntryBytes = 2048;

  void Store(std::string_view batch);

  // The last min(count, kSize, Position()) entries, oldest first; none for count <= 0.
  std::vector<std::string> Recent(int64_t count) const;

  // How many entries were ever stored: the absolute number of the next entry.
  int64_t Position() const { return position_; }

 private:
  std::array<std::string, kSize> entries_;
  int64_t position_ = 0;
};

struct CommandRecord {
  std::string Command;  // trimmed of surrounding white space
  int64_t StartLine = 0;  // OutputRing::Position() when it was tracked
};

// The last kMaxCommands commands, oldest first.
class CommandHistory {
 public:
  static constexpr size_t kMaxCommands = 50;

  // Stores the trimmed text (an empty one too) starting at `start_line`.
  void Track(std::string_view command, int64_t start_line);

  // The command that was running at absolute output line `line`: the last one that
  // started at or before it; a negative line asks for the latest. Empty when none.
  std::string FindAtLine(int64_t line) const;

 private:
  std::deque<CommandRecord> records_;
};

}  // namespace qel::sshmanager
