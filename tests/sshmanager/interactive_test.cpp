// The console session under a real pseudo-terminal, and without one.
#include "sshmanager/interactive.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "sshmanager/remote_command.h"
#include "sshmanager/ssh_store_fixture.h"
#include <sys/ioctl.h>
#include <thread>

namespace qel::sshmanager {
namespace {

// Uses the harness store fixture unchanged; each test adds the connections it needs.
class InteractiveTest : public testing::HarnessStoreFixture {};

TEST_F(InteractiveTest, ShellRunsUnderAPseudoTerminalAndFollowsItsSize) {
  const int64_t id = AddTargetBehindTwoJumps();
  winsize size{};
  size.ws_col = 111;
  size.ws_row = 33;
  int master = -1;
  // forkpty gives the child a new terminal of 33 rows and 111 columns, and leaves the parent
  // holding the master side.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  // The child runs the session and leaves through _exit, which skips atexit handlers and static
  // destructors, so the test framework's state is not torn down a second time in the fork.
  if (pid == 0) {
    auto r = ConnectInteractive(*manager_, id);
    ::_exit(r ? 0 : 1);
  }
  std::string seen;
  // Reads from the master into seen until the marker shows up or 20 seconds pass. Polls run in 200
  // ms slices, and a read of zero or less, as when the child has closed its side, ends the loop.
  auto read_until = [&](const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(marker) != std::string::npos;
  };
  // The marker comes from shell arithmetic, so "R1-42" appears only in command output and never in
  // the echoed input line.
  const std::string first = "stty size; echo R1-$((40+2))\n";
  ASSERT_EQ(::write(master, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  EXPECT_TRUE(read_until("R1-42")) << seen;
  // stty size prints rows and then columns.
  EXPECT_NE(seen.find("33 111"), std::string::npos) << seen;

  size.ws_col = 90;
  size.ws_row = 20;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);  // the kernel sends SIGWINCH to the child
  // The pause gives the resize time to reach the remote terminal before the next stty runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string second = "stty size; echo R2-$((40+3)); exit 1\n";
  ASSERT_EQ(::write(master, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  EXPECT_TRUE(read_until("[connection closed]")) << seen;
  EXPECT_NE(seen.find("20 90"), std::string::npos) << seen;
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a shell ending with status 1 is still a normal end";
}

TEST_F(InteractiveTest, StandardInputThatIsNotATerminalIsRefused) {
  const int64_t id = AddHarnessConnection("QEL_SSH");
  // Standard input is swapped for a pipe and then restored, so only this call sees input that is
  // not a terminal.
  int saved = ::dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::dup2(fds[0], STDIN_FILENO);
  auto r = ConnectInteractive(*manager_, id);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to set raw terminal: ")) << r.error().message();
  // The connection itself is sound, as a plain command on it still succeeds, so the refusal comes
  // only from the missing terminal.
  EXPECT_EQ(RunCommand(*manager_, id, "true") ? 0 : 1, 0);
}

}  // namespace
}  // namespace qel::sshmanager
