#include "sshmanager/connection_file.h"

#include "utils/json.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using utils::Json;

Result<Json> FileRecord(const SSHConnection& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["user_id"] = c.UserID;
  j["username"] = c.Username;
  j["jump_hosts"] = c.JumpHosts;
  j["group"] = c.Group;
  j["status"] = c.Status;
  j["created_at"] = c.CreatedAt;
  if (!c.AuthMethod.empty()) j["auth_method"] = c.AuthMethod;
  if (!c.Password.empty()) j["password"] = QEL_TRY(utils::ProtectForStore(c.Password));
  if (!c.PrivateKey.empty()) j["private_key"] = QEL_TRY(utils::ProtectForStore(c.PrivateKey));
  if (!c.SudoPassword.empty()) j["sudo_password"] = QEL_TRY(utils::ProtectForStore(c.SudoPassword));
  return j;
}

}  // namespace

Result<std::vector<SSHConnection>> ParseConnectionsFile(std::string_view text) {
  Json json = QEL_TRY(utils::ParseFirstJSON(text));
  std::vector<SSHConnection> connections;
  QEL_TRY(utils::DecodeJsonValue(json, connections));
  for (auto& c : connections) {
    c.Password = utils::RevealFromStore(c.Password);
    c.PrivateKey = utils::RevealFromStore(c.PrivateKey);
    c.SudoPassword = utils::RevealFromStore(c.SudoPassword);
  }
  return connections;
}

Result<std::string> RenderConnectionsFile(const std::vector<SSHConnection>& connections) {
  Json array = Json::array();
  for (const auto& c : connections) array.push_back(QEL_TRY(FileRecord(c)));
  return utils::ToGoJSON(array, utils::JsonStyle::kIndented, utils::FinalNewline::kYes);
}

Result<std::vector<std::string>> ParseGroupsFile(std::string_view text) {
  Json json = QEL_TRY(utils::ParseFirstJSON(text));
  std::vector<std::string> groups;
  QEL_TRY(utils::DecodeJsonValue(json, groups));
  return groups;
}

std::string RenderGroupsFile(const std::vector<std::string>& groups) {
  return utils::ToGoJSON(Json(groups), utils::JsonStyle::kIndented, utils::FinalNewline::kYes);
}

}  // namespace qel::sshmanager
