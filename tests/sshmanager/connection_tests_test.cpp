// The five connection tests against the harness.
#include "sshmanager/connection_tests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sshmanager/ssh_store_fixture.h"

namespace qel::sshmanager {
namespace {

// Reads host, port and login values from the harness environment by the variable prefix, such as
// QEL_SSH or QEL_TARGET.
class ConnectionTestsTest : public testing::HarnessStoreFixture {
 protected:
  std::string Host(const std::string& prefix) { return env().Value(prefix + "_HOST"); }
  int64_t Port(const std::string& prefix) { return env().Port(prefix + "_PORT"); }
  std::string User() { return env().Value("QEL_SSH_USER"); }
  std::string Password() { return env().Value("QEL_SSH_PASSWORD"); }
};

// An ASSERT inside a void helper returns only from the helper, so a failed result marks the test
// failed but lets the caller go on.
void ExpectOk(const Result<bool>& r) {
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
}

// Only the start of the message is compared, so whatever detail follows the prefix may vary from
// run to run.
void ExpectError(const Result<bool>& r, const std::string& prefix) {
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
}

TEST_F(ConnectionTestsTest, DirectTests) {
  const int64_t user = AddPasswordUser(User(), Password());
  // The last argument can be any string: the call succeeds with "ignored", so it does not decide
  // the result.
  ExpectOk(TestSSHConnection(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), user, "ignored"));
  ExpectError(TestSSHConnection(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), 999, ""), "user with ID 999 not found");
  // The QEL_CLOSED port takes no connections, so the error comes from the TCP dial, before any SSH
  // exchange.
  ExpectError(TestSSHConnection(*manager_, Host("QEL_CLOSED"), Port("QEL_CLOSED"), user, ""),
              "SSH connection failed: dial tcp");

  const std::string key = testing::ReadText(env().Value("QEL_SSH_KEY_ED25519"));
  const std::string locked = testing::ReadText(env().Value("QEL_SSH_KEY_ENCRYPTED"));
  // The auth-method variant takes the username and the secrets directly, without a stored user.
  ExpectOk(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "password", Password(), ""));
  ExpectOk(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "key", "", key));
  ExpectError(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "existing", "", ""),
              "unsupported authentication method: existing");
  ExpectError(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "key", "", ""),
              "private key is required for key authentication");
  ExpectError(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "password", "", ""),
              "password is required for password authentication");
  // The encrypted key is passed without a passphrase, so parsing fails before any dial.
  ExpectError(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "key", "", locked),
              "failed to parse private key: ");
  ExpectError(TestSSHConnectionWithAuth(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "password", "bad", ""),
              "SSH connection failed: ssh: unable to authenticate");
}

TEST_F(ConnectionTestsTest, JumpTestsReachTheNamespaceOnlyTarget) {
  const int64_t user = AddPasswordUser(User(), Password());
  const int64_t j1 = AddHarnessConnection("QEL_JUMP1");
  const int64_t j2 = AddHarnessConnection("QEL_JUMP2");
  const std::vector<int64_t> jumps{j1, j2};
  // Jumps are taken in list order: j1 first, then j2, then the target.
  ExpectOk(TestSSHConnectionWithAuthAndJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), User(), "password",
                                             Password(), "", jumps));
  ExpectOk(TestSSHConnectionWithTempJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), user, "", jumps));
  ExpectOk(TestSSHConnectionWithJumps(*manager_, AddHarnessConnection("QEL_TARGET", jumps)));
  // A saved password connection with user id 0 authenticates with its own password.
  ExpectOk(TestSSHConnectionWithJumps(*manager_, AddHarnessConnection("QEL_SSH")));

  ExpectError(TestSSHConnectionWithAuthAndJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), User(), "agent",
                                                "", "", jumps),
              "failed to create client connection to target host: ssh: unable to authenticate");
  // The id 4242 was never saved, so the lookup fails before any dial is tried.
  ExpectError(TestSSHConnectionWithAuthAndJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), User(), "password",
                                                Password(), "", {j1, 4242}),
              "failed to get jump host connection: SSH connection not found");
  ExpectError(TestSSHConnectionWithTempJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), 999, "", jumps),
              "user with ID 999 not found");
  // The closed port as the second jump gives the message "#2", so jumps are numbered from 1.
  const int64_t closed = AddConnection("127.0.0.1", Port("QEL_CLOSED"), "x", "password", "x");
  ExpectError(TestSSHConnectionWithAuthAndJumps(*manager_, Host("QEL_TARGET"), Port("QEL_TARGET"), User(), "password",
                                                Password(), "", {j1, closed}),
              "failed to connect to jump host #2: ");
  // The same broken chain reached through a saved target connection gives a different message from
  // the ad hoc variant.
  ExpectError(TestSSHConnectionWithJumps(*manager_, AddHarnessConnection("QEL_TARGET", {j1, closed})),
              "failed to dial through previous jump host: ");
  ExpectError(TestSSHConnectionWithJumps(*manager_, 31337), "failed to get target connection: ");
}

// Against the silent host, the guard ends the test at 30 seconds. The 29 to 40 second window
// allows for scheduling slack while staying below the 40 s handshake limit.
TEST_F(ConnectionTestsTest, GuardGivesUpOnASilentServerAfterThirtySeconds) {
  const int64_t silent = AddConnection(Host("QEL_SILENT"), Port("QEL_SILENT"), "x", "password", "x");
  const auto start = std::chrono::steady_clock::now();
  auto r = TestSSHConnectionWithAuthAndJumps(*manager_, Host("QEL_SSH"), Port("QEL_SSH"), User(), "password",
                                             Password(), "", {silent});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connection test timed out after 30 seconds");
  EXPECT_GE(took, std::chrono::seconds(29));
  EXPECT_LT(took, std::chrono::seconds(40));
  // The unguarded test bounds the handshake itself.
  const auto direct_start = std::chrono::steady_clock::now();
  // A direct test on the silent host fails on its own handshake timeout, within 20 seconds.
  ExpectError(TestSSHConnectionWithJumps(*manager_, silent), "SSH connection failed: ssh: handshake with");
  EXPECT_LT(std::chrono::steady_clock::now() - direct_start, std::chrono::seconds(20));
  // The guard's background dial gives up only at its own 40 s handshake limit; let it
  // end before this process does.
  std::this_thread::sleep_until(start + std::chrono::seconds(43));
}

}  // namespace
}  // namespace qel::sshmanager
