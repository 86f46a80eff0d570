/*
 * Loads the key=value file written by the test harness once per process and answers lookups from
 * that map. Blank lines, lines starting with '#' and lines without '=' are skipped. An "export "
 * prefix and one pair of matching quotes are stripped. A missing key fails the running test and
 * yields an empty value.
 */
#include "testsupport/harness_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qel::testing {

HarnessEnv::HarnessEnv() {
  const char* p = std::getenv("QEL_HARNESS_ENV");
  // An unset or empty variable falls back to the default path.
  path_ = p && *p ? p : "/tmp/qel-harness/env";
  std::ifstream in(path_);
  // An unopenable file leaves available_ false and the map empty.
  if (!in) return;
  available_ = true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // "export PORT=22" stores key "PORT", matching shell-style env files.
    if (key.rfind("export ", 0) == 0) key = key.substr(7);
    std::string value = line.substr(eq + 1);
    // Only a matching pair is removed: 'a' gives a, while 'a" is kept as written. A later line
    // with the same key overwrites an earlier one.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    values_[key] = value;
  }
}

const HarnessEnv& HarnessEnv::Get() {
  // A function-local static is initialised once and thread-safely, so the file is read only on
  // first use.
  static const HarnessEnv env;
  return env;
}

std::string HarnessEnv::Value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    ADD_FAILURE() << "harness environment " << path_ << " has no " << key;
    return "";
  }
  return it->second;
}

// atoi gives 0 for text that is not a number and for the empty value returned on a missing key.
int HarnessEnv::Port(const std::string& key) const { return std::atoi(Value(key).c_str()); }

}  // namespace qel::testing
