// Dial options for the harness's sshd instances, for the sshclient integration tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sshclient/client.h"
#include "testsupport/harness_env.h"
#include "testsupport/temp_app_dir.h"

namespace qel::sshclient::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline DialOptions HarnessOptions(const std::string& prefix = "QEL_SSH") {
  const auto& env = ::qel::testing::HarnessEnv::Get();
  DialOptions o;
  o.host = env.Value(prefix + "_HOST");
  o.port = env.Port(prefix + "_PORT");
  o.user = env.Value("QEL_SSH_USER");
  o.auth = AuthMethod::Password(env.Value("QEL_SSH_PASSWORD"));
  o.connect_timeout = std::chrono::seconds(5);
  o.handshake_timeout = std::chrono::seconds(10);
  return o;
}

inline std::shared_ptr<SshClient> MustDial(const DialOptions& o) {
  auto client = SshClient::Dial(o);
  if (!client) {
    ADD_FAILURE() << "dial " << o.host << ":" << o.port << ": " << client.error().message();
    return nullptr;
  }
  return *client;
}

// Every test gets its own application directory, so its own known-hosts file.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override { QEL_REQUIRE_HARNESS(); }
  ::qel::testing::TempAppDir app_dir_;
};

}  // namespace qel::sshclient::testing
