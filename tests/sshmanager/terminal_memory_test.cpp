/*
 * Unit tests for the terminal's in-memory records. OutputRing splits each stored batch into
 * entries at line feeds, keeps a trailing piece as its own entry, cuts an oversized entry at a
 * character boundary and returns recent entries oldest first. CommandHistory keeps the last fifty
 * trimmed commands with their starting lines and finds the one running at a given line.
 * SummariseSystemProbe trims the probe text and cuts it to 350 bytes without splitting a
 * character.
 */
#include "sshmanager/terminal_memory.h"

#include <gtest/gtest.h>

#include "sshmanager/terminal_probe.h"

namespace qel::sshmanager {
namespace {

TEST(OutputRingTest, SplitsBatchesAtLineFeedsKeepingTheLastPiece) {
  OutputRing ring;
  ring.Store("abc\n");
  ring.Store("de\r\nf");
  ring.Store("g");  // the rest of a line that arrived in two batches takes its own entry
  // Traced: "abc\n" gives "abc" and an empty piece, "de\r\nf" gives "de\r" and "f", and "g" gives
  // "g", five entries in all. Carriage returns stay in the text.
  EXPECT_EQ(ring.Position(), 5);
  EXPECT_EQ(ring.Recent(300), (std::vector<std::string>{"abc", "", "de\r", "f", "g"}));
}

TEST(OutputRingTest, RecentGivesTheLastEntriesOldestFirst) {
  struct Case {
    int stored;
    int64_t count;
    size_t want_size;
    std::string want_first;
  };
  // With 1000 stored, a count of 300 gives entries 700 to 999, while 600 gives only 500 entries
  // from "500", so the ring keeps 500. A count of 0 or below gives nothing.
  const Case cases[] = {
      {10, 300, 10, "0"}, {1000, 300, 300, "700"}, {1000, 600, 500, "500"}, {10, 0, 0, ""}, {10, -1, 0, ""},
  };
  for (const auto& c : cases) {
    OutputRing ring;
    for (int i = 0; i < c.stored; ++i) ring.Store(std::to_string(i));
    auto recent = ring.Recent(c.count);
    ASSERT_EQ(recent.size(), c.want_size) << c.stored << " stored, count " << c.count;
    if (!recent.empty()) {
      EXPECT_EQ(recent.front(), c.want_first);
      EXPECT_EQ(recent.back(), std::to_string(c.stored - 1));
    }
  }
}

TEST(OutputRingTest, AHugeLineIsCutAtACharacterBoundary) {
  OutputRing ring;
  // The three-byte character would straddle the limit, so the entry keeps only the x's; the
  // character and everything after it are dropped.
  std::string line(OutputRing::kMaxEntryBytes - 1, 'x');
  line += "\xe4\xb8\xad" + std::string(100000, 'y');
  ring.Store(line);
  auto recent = ring.Recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], std::string(OutputRing::kMaxEntryBytes - 1, 'x'));
}

TEST(CommandHistoryTest, KeepsTheLastFiftyTrimmed) {
  CommandHistory history;
  // Command i starts at line i and is stored without its surrounding spaces and tab.
  for (int i = 0; i < 51; ++i) history.Track("  cmd" + std::to_string(i) + "\t", i);
  EXPECT_EQ(history.FindAtLine(-1), "cmd50");
  EXPECT_EQ(history.FindAtLine(0), "");  // "cmd0" was dropped; "cmd1" starts after line 0
  EXPECT_EQ(history.FindAtLine(1), "cmd1");
  // A blank command is still recorded, as an empty string, and becomes the latest.
  history.Track("   ", 100);
  EXPECT_EQ(history.FindAtLine(-1), "");
}

TEST(CommandHistoryTest, FindsTheCommandRunningAtALine) {
  CommandHistory history;
  EXPECT_EQ(history.FindAtLine(5), "");
  EXPECT_EQ(history.FindAtLine(-1), "");
  history.Track("first", 0);
  history.Track("second", 10);
  history.Track("third", 20);
  // FindAtLine returns the last command starting at or before the line; -1 means the latest, and a
  // line before the first start gives "".
  const std::pair<int64_t, const char*> cases[] = {{15, "second"}, {20, "third"}, {-1, "third"}, {0, "first"},
                                                   {9, "first"},   {1000, "third"}};
  for (const auto& [line, want] : cases) EXPECT_EQ(history.FindAtLine(line), want) << "line " << line;
  CommandHistory late;
  late.Track("late", 10);
  EXPECT_EQ(late.FindAtLine(5), "");
}

TEST(SystemProbeTest, SummaryIsTrimmedAndCutToItsLimit) {
  // Only the whole text's leading and trailing whitespace goes; inner line feeds stay.
  EXPECT_EQ(SummariseSystemProbe("\n OS: Debian\nCPU: x \n\n"), "OS: Debian\nCPU: x");
  EXPECT_EQ(SummariseSystemProbe(std::string(400, 'a')), std::string(350, 'a'));
  // A cut never leaves half a character behind.
  EXPECT_EQ(SummariseSystemProbe(std::string(349, 'a') + "\xe4\xb8\xad"), std::string(349, 'a'));
}

}  // namespace
}  // namespace qel::sshmanager
