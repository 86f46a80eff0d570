/*
 * OutputRing writes pieces into a circular array indexed by the running position. CommandHistory
 * keeps a bounded deque of commands, each with the output position where it started, so that a
 * line maps back to its command.
 */
#include "sshmanager/terminal_memory.h"

#include <algorithm>

#include "utils/text.h"
#include "utils/utf8.h"

namespace qel::sshmanager {

void OutputRing::Store(std::string_view batch) {
  while (true) {
    // "ls\nfoo\n" stores "ls", "foo" and an empty entry, advancing the position by three.
    const size_t newline = batch.find('\n');
    const std::string_view piece = batch.substr(0, newline);
    // assign() reuses the slot's buffer: storing a steady stream allocates nothing.
    entries_[static_cast<size_t>(position_ % kSize)].assign(utils::CutAtCharBoundary(piece, kMaxEntryBytes));
    ++position_;
    if (newline == std::string_view::npos) return;
    batch.remove_prefix(newline + 1);
  }
}

std::vector<std::string> OutputRing::Recent(int64_t count) const {
  // With 620 entries stored and count 3, slots 617 % 500 to 619 % 500 (117 to 119) are returned.
  // position_ bounds k, so unwritten slots are never read.
  const int64_t k = std::min({static_cast<int64_t>(kSize), position_, count});
  std::vector<std::string> out;
  if (k <= 0) return out;
  out.reserve(static_cast<size_t>(k));
  for (int64_t i = 0; i < k; ++i) out.push_back(entries_[static_cast<size_t>((position_ - k + i) % kSize)]);
  return out;
}

namespace {

}  // namespace

void CommandHistory::Track(std::string_view command, int64_t start_line) {
  records_.push_back({std::string(utils::TrimASCIISpace(command)), start_line});
  while (records_.size() > kMaxCommands) records_.pop_front();
}

std::string CommandHistory::FindAtLine(int64_t line) const {
  if (records_.empty()) return {};
  if (line < 0) return records_.back().Command;
  const CommandRecord* found = nullptr;
  for (const auto& record : records_) {
    if (record.StartLine > line) break;
    found = &record;
  }
  return found ? found->Command : std::string();
}

}  // namespace qel::sshmanager
