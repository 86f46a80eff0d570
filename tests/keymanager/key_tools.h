// Runs the real key tools (openssl, ssh-keygen) in a scratch folder so tests can
// check our keys against them and import keys that they made.
#pragma once

#include <filesystem>
#include <string>

namespace qel::keymanager::testing {

class KeyTools {
 public:
  KeyTools();
  ~KeyTools();
  KeyTools(const KeyTools&) = delete;
  KeyTools& operator=(const KeyTools&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Runs `command` with /bin/sh in dir(); returns standard output, fails the
  // current test (ADD_FAILURE) when the command exits non-zero.
  std::string Run(const std::string& command) const;
  // Exit status of `command` (standard output and error discarded).
  int Status(const std::string& command) const;

  // Writes `content` to dir()/name with mode 0600 (ssh-keygen insists).
  std::filesystem::path Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace qel::keymanager::testing
