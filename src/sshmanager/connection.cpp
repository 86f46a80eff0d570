#include "sshmanager/connection.h"

#include <cmath>

#include <fmt/format.h>

namespace qel::sshmanager {
namespace {

using utils::Json;

// Older files and hand-edited ones hold "jump_hosts" as a list of ids; texts are
// kept, numbers are cut toward zero, anything else is dropped.
std::string JumpHostsFromValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return "";
  std::string joined;
  bool first = true;
  for (const auto& item : value) {
    std::string piece;
    if (item.is_string()) {
      piece = item.get<std::string>();
    } else if (item.is_number_integer() || item.is_number_unsigned()) {
      piece = item.dump();
    } else if (item.is_number_float()) {
      piece = fmt::format("{:.0f}", std::trunc(item.get<double>()));
    } else {
      continue;
    }
    if (!first) joined += ';';
    joined += piece;
    first = false;
  }
  return joined;
}

}  // namespace

Json ToJson(const SSHConnection& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["user_id"] = c.UserID;
  j["username"] = c.Username;
  if (!c.JumpHosts.empty()) j["jump_hosts"] = c.JumpHosts;
  j["group"] = c.Group;
  j["status"] = c.Status;
  j["created_at"] = c.CreatedAt;
  if (!c.SudoPassword.empty()) j["sudo_password"] = c.SudoPassword;
  j["has_sudo_password"] = c.HasSudoPassword;
  if (!c.AuthMethod.empty()) j["auth_method"] = c.AuthMethod;
  if (!c.Password.empty()) j["password"] = c.Password;
  if (!c.PrivateKey.empty()) j["private_key"] = c.PrivateKey;
  return j;
}

Result<void> FromJson(const Json& json, SSHConnection& c) {
  utils::ObjectReader r(json, "sshmanager.SSHConnectionTemp", utils::UnknownKeys::kIgnore);
  r.Field("id", c.ID)
      .Field("name", c.Name)
      .Field("host", c.Host)
      .Field("port", c.Port)
      .Field("user_id", c.UserID)
      .Field("username", c.Username)
      .Field("group", c.Group)
      .Field("status", c.Status)
      .Field("created_at", c.CreatedAt)
      .Field("auth_method", c.AuthMethod)
      .Field("password", c.Password)
      .Field("private_key", c.PrivateKey)
      .Field("sudo_password", c.SudoPassword);
  QEL_TRY(r.Finish());
  if (const Json* jump = utils::FindKey(json, "jump_hosts")) c.JumpHosts = JumpHostsFromValue(*jump);
  c.HasSudoPassword = false;
  return {};
}

}  // namespace qel::sshmanager
