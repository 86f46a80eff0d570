#include "sshmanager/connection.h"

#include <cctype>
#include <cmath>
#include <iterator>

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

namespace {

struct FieldSpec {
  std::string_view key;
  std::string SSHConnection::*text = nullptr;  // text field, or
  int64_t SSHConnection::*number = nullptr;    // integer field, or neither: "jump_hosts"
};

constexpr FieldSpec kFields[] = {
    {"id", nullptr, &SSHConnection::ID},
    {"name", &SSHConnection::Name},
    {"host", &SSHConnection::Host},
    {"port", nullptr, &SSHConnection::Port},
    {"user_id", nullptr, &SSHConnection::UserID},
    {"username", &SSHConnection::Username},
    {"jump_hosts"},
    {"group", &SSHConnection::Group},
    {"status", &SSHConnection::Status},
    {"created_at", &SSHConnection::CreatedAt},
    {"auth_method", &SSHConnection::AuthMethod},
    {"password", &SSHConnection::Password},
    {"private_key", &SSHConnection::PrivateKey},
    {"sudo_password", &SSHConnection::SudoPassword},
};
constexpr size_t kFieldCount = std::size(kFields);

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Result<void> SetField(const FieldSpec& f, const Json& value, SSHConnection& c) {
  if (value.is_null()) return {};
  if (f.text == nullptr && f.number == nullptr) {
    c.JumpHosts = JumpHostsFromValue(value);
    return {};
  }
  auto decoded = f.text != nullptr ? utils::DecodeJsonValue(value, c.*f.text) : utils::DecodeJsonValue(value, c.*f.number);
  if (!decoded) {
    std::string text = decoded.error().message();
    constexpr std::string_view kGoValue = "into Go value of type";
    if (auto pos = text.find(kGoValue); pos != std::string::npos) {
      text.replace(pos, kGoValue.size(), fmt::format("into Go struct field SSHConnectionTemp.{} of type", f.key));
    }
    if (!text.starts_with("json: ")) text = "json: " + text;
    return Fail(Error::Of(kErrInvalidArgument, std::move(text)));
  }
  return {};
}

}  // namespace

// One pass over the members (a store file holds thousands of records). Matching
// follows utils::FindKey: a member named exactly like a field wins; otherwise the
// first member whose name matches without regard to ASCII case.
Result<void> FromJson(const Json& json, SSHConnection& c) {
  if (!json.is_object()) {
    return Fail(Error::Of(kErrInvalidArgument, fmt::format("json: cannot unmarshal {} into Go value of type "
                                                           "sshmanager.SSHConnectionTemp",
                                                           json.is_array() ? "array" : json.type_name())));
  }
  enum : char { kUnset, kByFold, kExact };
  char how[kFieldCount] = {};
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    size_t index = kFieldCount;
    bool exact = false;
    for (size_t i = 0; i < kFieldCount; ++i) {
      if (kFields[i].key == key) {
        index = i;
        exact = true;
        break;
      }
    }
    if (!exact) {
      for (size_t i = 0; i < kFieldCount && index == kFieldCount; ++i) {
        if (EqualFoldASCII(kFields[i].key, key)) index = i;
      }
    }
    if (index == kFieldCount) continue;  // unknown keys, "has_sudo_password" among them
    if (exact ? how[index] == kExact : how[index] != kUnset) continue;
    if (exact && how[index] == kByFold) {
      // The exact member replaces what a differently cased one set, even with null.
      const auto& f = kFields[index];
      if (f.text != nullptr) (c.*f.text).clear();
      else if (f.number != nullptr) c.*f.number = 0;
      else c.JumpHosts.clear();
    }
    how[index] = exact ? kExact : kByFold;
    QEL_TRY(SetField(kFields[index], it.value(), c));
  }
  c.HasSudoPassword = false;
  return {};
}

}  // namespace qel::sshmanager
