// The test servers started by tests/harness describe themselves in an
// environment file (QEL_HARNESS_ENV, default /tmp/qel-harness/env). Integration
// tests read their hosts, ports, users and key paths from it.
#pragma once

#include <map>
#include <string>

namespace qel::testing {

class HarnessEnv {
 public:
  // Loads the file once per process. When it is missing, Get fails the calling
  // test with a message naming the file: integration tests never skip silently.
  static const HarnessEnv& Get();

  bool available() const { return available_; }
  const std::string& path() const { return path_; }

  // The value of `key`; fails the current test (ADD_FAILURE) and returns "" when absent.
  std::string Value(const std::string& key) const;
  int Port(const std::string& key) const;

 private:
  HarnessEnv();
  std::string path_;
  bool available_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace qel::testing

// Put first in every integration test: fails (never skips) when the harness is down.
#define QEL_REQUIRE_HARNESS()                                                                  \
  do {                                                                                         \
    if (!::qel::testing::HarnessEnv::Get().available()) {                                      \
      FAIL() << "test servers are not running: start them with `tests/harness/harness start` " \
                "(expected " << ::qel::testing::HarnessEnv::Get().path() << ")";             \
    }                                                                                          \
  } while (0)
