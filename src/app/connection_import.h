// What the CSV and ssh_config imports hand to the connection store, and the
// text helpers both parsers share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace qel::app {

// The arguments of one CreateConnectionWithAuth call. Imported connections
// never name a login user or jump hosts and always land in the "default" group.
struct NewConnection {
  std::string name;
  std::string host;
  int port = 22;
  int user_id = 0;
  std::string username;
  std::string status = "active";
  std::vector<int> jump_host_ids;
  std::string sudo_password;
  std::string auth_method;  // "password", "key" or "existing"
  std::string password;
  std::string private_key;
  std::string group = "default";
};

// Creates one stored connection; the error text is the store's own
// ("connection name already exists", ...). Called on the importing thread.
using CreateConnectionFn = std::function<Result<void>(const NewConnection&)>;

// A TCP port written as a plain decimal number within 1..65535.
std::optional<int> ParsePort(std::string_view text);

}  // namespace qel::app
