// The two dialers against the harness: direct, through two jump hosts, and their
// different error styles.
#include "sshmanager/client_chain.h"

#include <gtest/gtest.h>

#include "sshmanager/ssh_store_fixture.h"

namespace qel::sshmanager {
namespace {

class ClientChainTest : public testing::HarnessStoreFixture {
 protected:
  // Prints the first 198.18 address found on the remote host, compared below with the target's
  // host value; the trailing true keeps the exit status 0 when grep finds none, and a failed run
  // gives text starting with "error: " so the mismatch shows why.
  static std::string Hostname(const ClientPtr& client) {
    auto out = client->Run("ip -o -4 addr show | grep -o '198\\.18\\.[0-9.]*' | head -1; true");
    return out ? out->stdout_text : "error: " + out.error().message();
  }
};

TEST_F(ClientChainTest, BothDialersReachTheTargetBehindTwoJumpHosts) {
  const auto target = Connection(AddTargetBehindTwoJumps());
  // BuildSSHClientChain hands back a ChainDial with error, jumps and target fields instead of a
  // result type.
  ChainDial chain = BuildSSHClientChain(*manager_, target);
  ASSERT_FALSE(chain.error) << chain.error->message();
  ASSERT_EQ(chain.jumps.size(), 2u);
  EXPECT_EQ(Hostname(chain.target), env().Value("QEL_TARGET_HOST") + "\n");
  // Close releases the jumps and empties the list.
  chain.Close();
  EXPECT_TRUE(chain.jumps.empty());

  // The other dialer returns a result holding the same target and jumps.
  auto second = CreateClientForConnection(*manager_, target);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(second->jumps.size(), 2u);
  EXPECT_EQ(Hostname(second->target), env().Value("QEL_TARGET_HOST") + "\n");
  // A copy of the first jump's pointer stays valid after Close, so its state can still be checked.
  auto first_jump = second->jumps[0];
  second->Close();
  EXPECT_TRUE(first_jump->IsClosed());
}

TEST_F(ClientChainTest, DirectFailuresCarryThePagePrefixes) {
  struct Case {
    std::string name;
    std::string host;
    int64_t port;
    std::string password;
    std::string prefix;
  };
  // Each failing server is dialed directly, then as the only jump host in front of the working
  // sshd; both errors must start with the same prefix.
  const Case cases[] = {
      {"wrong password", env().Value("QEL_SSH_HOST"), env().Port("QEL_SSH_PORT"), "wrong", "ERR_AUTH_FAILED: "},
      {"closed port", env().Value("QEL_CLOSED_HOST"), env().Port("QEL_CLOSED_PORT"), "x", "ERR_HOST_UNREACHABLE: "},
      {"unreachable", env().Value("QEL_UNREACHABLE_HOST"), 22, "x", "ERR_HOST_UNREACHABLE: "},
      {"not ssh", env().Value("QEL_NONSSH_HOST"), env().Port("QEL_NONSSH_PORT"), "x", "ERR_CONN_FAILED: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conn = Connection(AddConnection(c.host, c.port, env().Value("QEL_SSH_USER"), "password", c.password));
    ChainDial chain = BuildSSHClientChain(*manager_, conn);
    ASSERT_TRUE(chain.error);
    EXPECT_TRUE(chain.error->message().starts_with(c.prefix)) << chain.error->message();
    EXPECT_FALSE(chain.target);
    // As the first jump host the failure is classified the same way.
    const auto behind = Connection(AddHarnessConnection("QEL_SSH", {conn.ID}));
    ChainDial via = BuildSSHClientChain(*manager_, behind);
    ASSERT_TRUE(via.error);
    EXPECT_TRUE(via.error->message().starts_with(c.prefix)) << via.error->message();
  }
}

TEST_F(ClientChainTest, FailuresBehindJumpHostsHaveNoPrefixAndHandBackTheJumps) {
  const int64_t j1 = AddHarnessConnection("QEL_JUMP1");
  const int64_t j2 = AddHarnessConnection("QEL_JUMP2");
  auto wrong = Connection(AddConnection(env().Value("QEL_TARGET_HOST"), env().Port("QEL_TARGET_PORT"),
                                        env().Value("QEL_SSH_USER"), "password", "wrong", {j1, j2}));
  // Both jumps work and only the target login fails, so the error names the target step with no
  // ERR_ prefix, and the two connected jumps come back for closing.
  ChainDial chain = BuildSSHClientChain(*manager_, wrong);
  ASSERT_TRUE(chain.error);
  EXPECT_TRUE(chain.error->message().starts_with("failed to create client conn to target: ssh: unable to authenticate"))
      << chain.error->message();
  EXPECT_EQ(chain.jumps.size(), 2u);
  chain.Close();

  // The second of three jump hosts is down (nothing listens where jump1 sends us).
  const int64_t down = AddConnection("127.0.0.1", env().Port("QEL_CLOSED_PORT"), "x", "password", "x");
  auto target = Connection(AddHarnessConnection("QEL_TARGET", {j1, down, j2}));
  // Only jump1 connected before the failure, so exactly one jump comes back.
  ChainDial partial = BuildSSHClientChain(*manager_, target);
  ASSERT_TRUE(partial.error);
  EXPECT_TRUE(partial.error->message().starts_with("failed to dial through jump host: ")) << partial.error->message();
  ASSERT_EQ(partial.jumps.size(), 1u);
  auto survivor = partial.jumps[0];
  partial.Close();
  EXPECT_TRUE(survivor->IsClosed());

  // The other dialer reports the same failure in its own wording, naming the unreachable jump's
  // address and port.
  auto none = CreateClientForConnection(*manager_, target);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("failed to dial jump host 127.0.0.1:" +
                                                 env().Value("QEL_CLOSED_PORT") + " through previous jump: "))
      << none.error().message();

  // No saved connection has ID 9999; the lookup fails after j1 is already dialed, so j1 comes back
  // in jumps.
  auto missing = Connection(AddHarnessConnection("QEL_TARGET", {j1, 9999}));
  ChainDial missing_chain = BuildSSHClientChain(*manager_, missing);
  ASSERT_TRUE(missing_chain.error);
  EXPECT_EQ(missing_chain.error->message(), "failed to get jump host 9999: SSH connection not found");
  EXPECT_EQ(missing_chain.jumps.size(), 1u);
  missing_chain.Close();
}

TEST_F(ClientChainTest, TheChainDialerUsesTheLoginUsersCurrentName) {
  const int64_t user = AddPasswordUser(env().Value("QEL_SSH_USER"), env().Value("QEL_SSH_PASSWORD"));
  // Saved when the login user had another name.
  auto conn = Connection(AddConnection(env().Value("QEL_SSH_HOST"), env().Port("QEL_SSH_PORT"), "old-name", "existing",
                                       "", {}, user));
  // The chain dialer must log in under the login user's current name, so the stored "old-name"
  // does not stop it.
  ChainDial chain = BuildSSHClientChain(*manager_, conn);
  EXPECT_FALSE(chain.error) << chain.error->message();
  chain.Close();
  // The other dialer, given the same saved connection, must fail authentication, which shows only
  // the chain dialer takes the current name.
  auto stale = CreateClientForConnection(*manager_, conn);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().message().starts_with("failed to connect to SSH server: ssh: unable to authenticate"))
      << stale.error().message();
}

}  // namespace
}  // namespace qel::sshmanager
