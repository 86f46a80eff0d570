// Dialing, authentication and host-key checks against the harness's real sshd.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "sshclient/known_hosts.h"
#include "sshclient/net.h"
#include "sshclient/harness_dial.h"

namespace qel::sshclient {
namespace {

using testing::HarnessOptions;
using testing::HarnessTest;
using testing::MustDial;
using testing::ReadText;
using Env = ::qel::testing::HarnessEnv;

// Each test gets a fresh application directory from HarnessTest, so host keys recorded in one test
// do not reach another.
class ConnectTest : public HarnessTest {};

TEST_F(ConnectTest, EveryCredentialKindLogsIn) {
  const auto& env = Env::Get();
  struct Case {
    std::string name;
    std::string key_var;
    std::string passphrase;
    std::string host = "";  // empty: the harness's address
  };
  // Every case logs in to the same sshd as the same user; only the credential or the host string
  // differs.
  const Case cases[] = {
      {"password", "", ""},
      {"ed25519", "QEL_SSH_KEY_ED25519", ""},
      {"rsa", "QEL_SSH_KEY_RSA", ""},
      {"ecdsa", "QEL_SSH_KEY_ECDSA", ""},
      {"encrypted ed25519", "QEL_SSH_KEY_ENCRYPTED", env.Value("QEL_SSH_KEY_ENCRYPTED_PASSPHRASE")},
      {"password, server given by name", "", "", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialOptions o = HarnessOptions();
    // Only a non-empty host replaces the harness address; the last case dials "localhost" so the
    // name must be resolved.
    if (!c.host.empty()) o.host = c.host;
    // Key cases replace the password auth set by HarnessOptions with the parsed key; the password
    // cases keep it.
    if (!c.key_var.empty()) {
      auto key = ParsePrivateKey(ReadText(env.Value(c.key_var)), c.passphrase);
      ASSERT_TRUE(key) << key.error().message();
      o.auth = AuthMethod::PublicKey(*key);
    }
    auto client = MustDial(o);
    ASSERT_TRUE(client);
    // id -un prints the remote login name, which must be the harness user whatever credential was
    // used.
    auto out = client->Run("id -un");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, env.Value("QEL_SSH_USER") + "\n");
    EXPECT_EQ(out->status.ExitCode(), 0);
  }
}

TEST_F(ConnectTest, FailuresAreWordedForTheClassifier) {
  const auto& env = Env::Get();
  auto unauthorized = ParsePrivateKey(ReadText(env.Value("QEL_SSH_KEY_UNAUTHORIZED")), "");
  ASSERT_TRUE(unauthorized) << unauthorized.error().message();
  struct Case {
    std::string name;
    DialOptions options;
    std::string expected;
  };
  std::vector<Case> cases;
  // add starts from working harness options and applies one edit, so each case differs from a good
  // dial in a single field.
  auto add = [&](std::string name, auto edit, std::string expected) {
    DialOptions o = HarnessOptions();
    edit(o);
    cases.push_back({std::move(name), o, std::move(expected)});
  };
  add("wrong password", [](DialOptions& o) { o.auth = AuthMethod::Password("not-the-password"); },
      "unable to authenticate");
  add("unknown user", [](DialOptions& o) { o.user = "qel-no-such-user"; }, "unable to authenticate");
  add("key not authorised", [&](DialOptions& o) { o.auth = AuthMethod::PublicKey(*unauthorized); },
      "unable to authenticate");
  add("no method at all", [](DialOptions& o) { o.auth = AuthMethod::None(); }, "unable to authenticate");
  // Network failures must keep the system wording such as "connection refused", since the
  // sshmanager classifier matches on these substrings.
  add("closed port", [&](DialOptions& o) { o.port = env.Port("QEL_CLOSED_PORT"); }, "connection refused");
  add("unreachable address", [&](DialOptions& o) { o.host = env.Value("QEL_UNREACHABLE_HOST"); }, "no route to host");
  add("not an SSH server", [&](DialOptions& o) { o.port = env.Port("QEL_NONSSH_PORT"); }, "ssh: handshake with");
  // Names under .invalid never resolve, so the lookup is sure to fail.
  add("name that does not resolve", [](DialOptions& o) { o.host = "no-such-host.invalid"; },
      "dial tcp: lookup no-such-host.invalid: ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dial is called directly because MustDial would record each expected failure as a test
    // failure.
    auto client = SshClient::Dial(c.options);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message().find(c.expected), std::string::npos) << client.error().message();
  }
}

TEST_F(ConnectTest, SilentServerTimesOutInsteadOfHanging) {
  const auto& env = Env::Get();
  DialOptions o = HarnessOptions();
  o.host = env.Value("QEL_SILENT_HOST");
  o.port = env.Port("QEL_SILENT_PORT");
  // A 2 s handshake limit against the silent endpoint; the 10 s bound below leaves slack yet still
  // catches a dial that hangs.
  o.handshake_timeout = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  auto client = SshClient::Dial(o);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kErrTimeout)) << client.error().message();
  EXPECT_NE(client.error().message().find("timeout"), std::string::npos) << client.error().message();
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(ConnectTest, FirstContactRecordsTheKeyAndAChangedKeyIsRefusedBeforeLogin) {
  const auto& env = Env::Get();
  // The path lies inside this test's application directory, so the file holds only what this test
  // records.
  auto path = DefaultKnownHostsPath();
  ASSERT_TRUE(path);
  // The first dial must succeed and record the server's key on first contact.
  ASSERT_TRUE(MustDial(HarnessOptions()));
  const std::string recorded = ReadText(path->string());
  const std::string server_key = ReadText(env.Value("QEL_SSH_HOSTKEY_ED25519"));
  // Keeps the text up to the second space, the key type and key, dropping the trailing comment
  // that the recorded line does not need to match.
  const std::string key_body = server_key.substr(0, server_key.find(' ', server_key.find(' ') + 1));
  // A non-standard port is recorded in the bracketed [host]:port form.
  EXPECT_NE(recorded.find("[127.0.0.1]:" + env.Value("QEL_SSH_PORT")), std::string::npos) << recorded;
  EXPECT_NE(recorded.find(key_body), std::string::npos) << recorded;

  // Same address, another server's key of the same type: what an impostor would show.
  const std::string other_key = ReadText(env.Value("QEL_JUMP1_HOSTKEY_ED25519"));
  const std::string forged = "[127.0.0.1]:" + env.Value("QEL_SSH_PORT") + " " +
                             other_key.substr(0, other_key.find(' ', other_key.find(' ') + 1)) + "\n";
  // Truncating leaves the forged line as the file's only entry.
  std::ofstream(path->string(), std::ios::trunc) << forged;

  // A wrong password proves the check comes first: it would otherwise be an auth failure.
  DialOptions o = HarnessOptions();
  o.auth = AuthMethod::Password("wrong");
  auto client = SshClient::Dial(o);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kErrHostKeyChanged)) << client.error().message();
  // The message names the server as host:port without brackets.
  EXPECT_NE(client.error().message().find("127.0.0.1:" + env.Value("QEL_SSH_PORT")), std::string::npos);
  // The refused dial must leave the file as it was, not replace the entry with the server's real
  // key.
  EXPECT_EQ(ReadText(path->string()), forged);
}

TEST(PrivateKeyTest, ParsingReportsWhatIsWrong) {
  // A plain TEST has no HarnessTest::SetUp, so it runs the harness check itself.
  QEL_REQUIRE_HARNESS();
  const auto& env = Env::Get();
  const std::string plain = ReadText(env.Value("QEL_SSH_KEY_ED25519"));
  const std::string encrypted = ReadText(env.Value("QEL_SSH_KEY_ENCRYPTED"));
  const std::string passphrase = env.Value("QEL_SSH_KEY_ENCRYPTED_PASSPHRASE");
  struct Case {
    std::string name, text, passphrase, error;
  };
  // An empty error marks a case that must parse; the others must fail with exactly that message.
  const Case cases[] = {
      {"plain", plain, "", ""},
      {"encrypted with its passphrase", encrypted, passphrase, ""},
      {"plain key given a passphrase", plain, "secret", "ssh: key is not password protected"},
      {"encrypted without passphrase", encrypted, "", "ssh: this private key is passphrase protected"},
      {"wrong passphrase", encrypted, "wrong", "ssh: decryption failed: wrong passphrase or corrupt key"},
      {"garbage", "not a key", "", "ssh: no key found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = ParsePrivateKey(c.text, c.passphrase);
    if (c.error.empty()) {
      EXPECT_TRUE(key) << key.error().message();
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace qel::sshclient
