// A fresh application directory with the three stores that the dialers read, and
// helpers that save login users, keys and connections pointing at the harness.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "keymanager/key_manager.h"
#include "sshmanager/jump_hosts.h"
#include "sshmanager/ssh_manager.h"
#include "testsupport/harness_env.h"
#include "testsupport/temp_app_dir.h"
#include "usermanager/user_manager.h"

namespace qel::sshmanager::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StoreFixture : public ::testing::Test {
 protected:
  // Opens the user store, then the key store, then the SSHManager over both. A failed ASSERT ends
  // SetUp early and leaves the later pointers null.
  void SetUp() override {
    auto users = usermanager::UserManager::Open();
    ASSERT_TRUE(users) << users.error().message();
    users_ = std::move(*users);
    auto keys = keymanager::KeyManager::Open();
    ASSERT_TRUE(keys) << keys.error().message();
    keys_ = std::move(*keys);
    auto manager = SSHManager::Open(*users_, *keys_);
    ASSERT_TRUE(manager) << manager.error().message();
    manager_ = std::move(*manager);
  }

  const ::qel::testing::HarnessEnv& env() const { return ::qel::testing::HarnessEnv::Get(); }

  int64_t AddPasswordUser(const std::string& username, const std::string& password) {
    // serial_ is one counter shared by users, keys and connections, so every generated name such
    // as "user-1" is distinct. Returns 0 after recording the failure.
    auto user = users_->CreateUser("user-" + std::to_string(++serial_), username, "password", password, "", "user", "");
    EXPECT_TRUE(user) << user.error().message();
    return user ? user->ID : 0;
  }

  int64_t AddKeyUser(const std::string& username, const std::string& key_text, const std::string& passphrase) {
    // Imports the key, then creates a "key" user whose key reference is the key's id as decimal
    // text, or "0" if the import failed; each call takes two serial numbers.
    auto key = keys_->AddImportedKey("key-" + std::to_string(++serial_), "ECC", "", key_text, passphrase);
    EXPECT_TRUE(key) << key.error().message();
    auto user = users_->CreateUser("user-" + std::to_string(++serial_), username, "key", "",
                                   std::to_string(key ? key->ID : 0), "user", "");
    EXPECT_TRUE(user) << user.error().message();
    return user ? user->ID : 0;
  }

  // A connection with its own credentials ("password" or "key").
  int64_t AddConnection(const std::string& host, int64_t port, const std::string& username,
                        const std::string& method, const std::string& secret,
                        const std::vector<int64_t>& jumps = {}, int64_t user_id = 0,
                        const std::string& sudo_password = "") {
    // The secret goes to the password argument for "password" and to the private key argument for
    // "key"; the other stays empty. Group "" makes the store use "default".
    auto c = manager_->CreateConnectionWithAuth("conn-" + std::to_string(++serial_), host, port, user_id, username,
                                                "active", jumps, sudo_password, method,
                                                method == "password" ? secret : "", method == "key" ? secret : "", "");
    EXPECT_TRUE(c) << c.error().message();
    return c ? c->ID : 0;
  }

  // A harness hop ("QEL_SSH", "QEL_JUMP1", ...) with the test user's password.
  int64_t AddHarnessConnection(const std::string& prefix, const std::vector<int64_t>& jumps = {}) {
    // Host and port come from the prefix's own variables; the user and password are the shared
    // QEL_SSH_USER and QEL_SSH_PASSWORD.
    return AddConnection(env().Value(prefix + "_HOST"), env().Port(prefix + "_PORT"), env().Value("QEL_SSH_USER"),
                         "password", env().Value("QEL_SSH_PASSWORD"), jumps);
  }

  // jump1 -> jump2 -> target, the target reachable only through both.
  int64_t AddTargetBehindTwoJumps() {
    const int64_t j1 = AddHarnessConnection("QEL_JUMP1");
    const int64_t j2 = AddHarnessConnection("QEL_JUMP2");
    // The jump list is ordered j1 then j2, the order the hops are taken.
    return AddHarnessConnection("QEL_TARGET", {j1, j2});
  }

  SSHConnection Connection(int64_t id) {
    auto c = manager_->GetConnectionByID(id);
    EXPECT_TRUE(c) << c.error().message();
    // Returns a default SSHConnection when the id is missing, after recording the failure.
    return c ? *c : SSHConnection{};
  }

  ::qel::testing::TempAppDir app_dir_;
  std::unique_ptr<usermanager::UserManager> users_;
  std::unique_ptr<keymanager::KeyManager> keys_;
  // Declared after users_ and keys_, so it is destroyed before them; app_dir_ is declared first
  // and so is destroyed last.
  std::unique_ptr<SSHManager> manager_;
  int serial_ = 0;
};

// For tests that need the harness: fails (never skips) when it is down.
class HarnessStoreFixture : public StoreFixture {
 protected:
  void SetUp() override {
    // Runs before any store is opened, so an absent harness stops the test before SetUp does
    // anything else.
    QEL_REQUIRE_HARNESS();
    StoreFixture::SetUp();
  }
};

}  // namespace qel::sshmanager::testing
