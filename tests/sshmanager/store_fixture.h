// An SSHManager over a fresh application directory, with its login-user and key stores.
#pragma once

#include <gtest/gtest.h>

#include "sshmanager/ssh_manager.h"
#include "testsupport/temp_app_dir.h"
#include "utils/json.h"

namespace qel::sshmanager {

class SSHStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = std::move(*usermanager::NewUserManager());
    keys_ = std::move(*keymanager::NewKeyManager());
  }
  // Each call opens a new SSHManager over the same user and key stores and directory, so tests can
  // reopen, or hold two stores at once. Returns nullptr after recording the failure.
  std::unique_ptr<SSHManager> Open() {
    auto store = NewSSHManager(*users_, *keys_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }
  // Paths are relative to the temporary directory's "config" folder, where the store keeps its
  // files.
  void WriteConfig(const std::string& file, const std::string& content) { dir_.WriteFile("config/" + file, content); }
  std::string ReadConfig(const std::string& file) { return dir_.ReadFile("config/" + file); }
  utils::Json ConfigJson(const std::string& file) { return *utils::ParseJSON(ReadConfig(file)); }

  testing::TempAppDir dir_;
  std::unique_ptr<usermanager::UserManager> users_;
  std::unique_ptr<keymanager::KeyManager> keys_;
};

}  // namespace qel::sshmanager
