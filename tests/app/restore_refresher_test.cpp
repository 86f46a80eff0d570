#include "app/restore_refresher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_shell.h"

namespace qel::app {
namespace {

class RecordingShell : public platform::HeadlessShell {
 public:
  RecordingShell() : HeadlessShell(nullptr) {}
  std::vector<std::string> calls;
  void Maximise() override {
    calls.push_back("maximise");
    HeadlessShell::Maximise();
  }
  void Unmaximise() override {
    calls.push_back("unmaximise");
    HeadlessShell::Unmaximise();
  }
};

TEST(RestoreRefresher, ReappliesMaximiseOnlyAfterARestore) {
  std::vector<int> sleeps;
  RestoreRefresher refresher([&](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); });
  RecordingShell shell;
  refresher.Tick(&shell);
  shell.Minimise();
  refresher.Tick(nullptr);  // no context yet: keeps the earlier answer
  refresher.Tick(&shell);
  EXPECT_TRUE(shell.calls.empty());
  shell.Unminimise();
  refresher.Tick(&shell);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"unmaximise", "maximise"}));
  EXPECT_EQ(sleeps, (std::vector<int>{150, 80}));
  EXPECT_TRUE(shell.IsMaximised());
  refresher.Tick(&shell);
  EXPECT_EQ(shell.calls.size(), 2u);
}

TEST(RestoreRefresher, LeavesAWindowThatWasNotMaximised) {
  RestoreRefresher refresher([](std::chrono::milliseconds) {});
  RecordingShell shell;
  shell.HeadlessShell::Unmaximise();
  shell.Minimise();
  refresher.Tick(&shell);
  shell.Unminimise();
  refresher.Tick(&shell);
  EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
}  // namespace qel::app
