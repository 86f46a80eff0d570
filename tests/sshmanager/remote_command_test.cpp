// Remote command runs on saved connections: results, input, cancellation, borrowing.
#include "sshmanager/remote_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sshmanager/client_chain.h"
#include "sshmanager/ssh_store_fixture.h"
#include "sshmanager/terminal_clients.h"

namespace qel::sshmanager {
namespace {

// Clears the terminal client lookup after each test so that a lambda holding the test's locals is
// never called later.
class RemoteCommandTest : public testing::HarnessStoreFixture {
 protected:
  void TearDown() override { SetTerminalClientLookup(nullptr); }
};

TEST_F(RemoteCommandTest, ResultsForExitsAndSignals) {
  const int64_t id = AddTargetBehindTwoJumps();
  struct Case {
    std::string command;
    CommandResult expected;
  };
  // Exit codes follow the shell rule of 128 plus the signal number: 143 for TERM (15) and 137 for
  // KILL (9). The "cat" case shows that the command's input is at end of file, so cat returns at
  // once and the echo runs.
  const Case cases[] = {
      {"printf oops >&2; exit 3", {3, "", "oops"}},
      {"kill -TERM $$", {143, "", ""}},
      {"kill -KILL $$", {137, "", ""}},
      {"true", {0, "", ""}},
      {"cat; echo read-eof", {0, "read-eof\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto result = RunCommand(*manager_, id, c.command);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.expected);
  }
  // The JSON form uses the keys exit_code, stdout and stderr, in that order.
  EXPECT_EQ(utils::Json(ToJson(CommandResult{3, "a", "b"})).dump(), R"({"exit_code":3,"stdout":"a","stderr":"b"})");
}

TEST_F(RemoteCommandTest, InputCarriesASudoPasswordOutsideTheCommandText) {
  const int64_t id = AddConnection(env().Value("QEL_SSH_HOST"), env().Port("QEL_SSH_PORT"), env().Value("QEL_SUDO_USER"),
                                   "password", env().Value("QEL_SUDO_PASSWORD"));
  // sudo -S reads the password from the command's input, and -p '' leaves out its prompt, so the
  // password never appears in the command text.
  auto result = RunCommandWithInput(*manager_, id, "sudo -S -p '' id -u", env().Value("QEL_SUDO_PASSWORD") + "\n");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->Stdout, "0\n");
  EXPECT_EQ(result->ExitCode, 0);
}

TEST_F(RemoteCommandTest, ErrorsForMissingConnectionsAndFailedDials) {
  auto missing = RunCommand(*manager_, 4711, "true");
  ASSERT_FALSE(missing);
  // The store's lookup error is wrapped with the prefix "connection not found: ".
  EXPECT_EQ(missing.error().message(), "connection not found: SSH connection not found");
  const int64_t wrong = AddConnection(env().Value("QEL_SSH_HOST"), env().Port("QEL_SSH_PORT"),
                                      env().Value("QEL_SSH_USER"), "password", "wrong");
  auto denied = RunCommand(*manager_, wrong, "true");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().message().starts_with("ERR_AUTH_FAILED: ")) << denied.error().message();
}

TEST_F(RemoteCommandTest, CancellationAndDeadlinesEndALongRunPromptly) {
  const int64_t id = AddHarnessConnection("QEL_SSH");
  std::stop_source stop;
  // The jthread joins when it goes out of scope, and it requests the stop 800 ms into the 30
  // second sleep.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // A stop token with no deadline fails with "context canceled", while the deadline case below is
  // also recognised as kErrTimeout.
  auto cancelled = RunCommandContext({stop.get_token(), std::nullopt}, *manager_, id, "sleep 30");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  start = std::chrono::steady_clock::now();
  auto late = RunCommandContext(CommandContext::WithTimeout(std::chrono::milliseconds(800)), *manager_, id, "sleep 30");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "context deadline exceeded");
  EXPECT_TRUE(late.error().Is(kErrTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(RemoteCommandTest, AnOpenTerminalsClientIsBorrowedAndLeftOpen) {
  const int64_t id = AddHarnessConnection("QEL_SSH");
  // The terminal's chain is dialled while the stored password is still right, so its client stays
  // logged in after the password is changed.
  ChainDial terminal = BuildSSHClientChain(*manager_, Connection(id));
  ASSERT_FALSE(terminal.error) << terminal.error->message();
  int lookups = 0;
  SetTerminalClientLookup([&](int64_t connection_id) -> std::shared_ptr<sshclient::SshClient> {
    ++lookups;
    return connection_id == id ? terminal.target : nullptr;
  });
  // The borrowed client runs the command; a broken dial would show otherwise: the
  // stored password is made wrong so only the borrowed client can succeed.
  auto stored = Connection(id);
  // The stored password is set to "wrong" with user id 0, so any fresh dial for this connection
  // must fail to authenticate.
  ASSERT_TRUE(manager_->UpdateConnectionWithAuth(id, stored.Name, stored.Host, stored.Port, 0, stored.Username,
                                                 stored.Status, {}, "", "password", "wrong", "", ""));
  auto borrowed = RunCommandReusingSession(*manager_, id, "echo borrowed");
  ASSERT_TRUE(borrowed) << borrowed.error().message();
  EXPECT_EQ(borrowed->Stdout, "borrowed\n");
  // The lookup runs once per borrowing call, and the borrowed client stays open afterwards.
  EXPECT_EQ(lookups, 1);
  EXPECT_FALSE(terminal.target->IsClosed());

  // Fresh-chain variants never borrow; a closed terminal client is never lent.
  EXPECT_FALSE(RunCommand(*manager_, id, "true"));
  terminal.Close();
  // Once the terminal client is closed, the lookup still returns it, but it is not lent, so a
  // fresh dial is made and fails on the wrong password.
  auto after_close = RunCommandReusingSession(*manager_, id, "true");
  ASSERT_FALSE(after_close);
  EXPECT_TRUE(after_close.error().message().starts_with("ERR_AUTH_FAILED: ")) << after_close.error().message();
}

}  // namespace
}  // namespace qel::sshmanager
