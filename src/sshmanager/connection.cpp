#include "sshmanager/connection.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace qel::sshmanager {
namespace {

using utils::Json;

// Older files and hand-edited ones hold "jump_hosts" as a list of ids; texts are
// kept, numbers are cut toward zero, anything else is dropped. A value that is
// neither text nor list gives no jump hosts.
std::string JumpHostsFromList(const Json& value) {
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

using Kind = utils::JsonReader::Kind;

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

struct FieldMatch {
  size_t field;
  bool exact;
};

// The field a key names: exactly, or else without regard to case.
std::optional<FieldMatch> MatchField(std::string_view key) {
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (kFields[i].key == key) return FieldMatch{i, true};
  }
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (EqualFoldASCII(kFields[i].key, key)) return FieldMatch{i, false};
  }
  return std::nullopt;
}

struct Member {
  FieldMatch match;
  std::string key;
  utils::JsonReader::Value value;
};

// Any other value goes through the general decoder, which knows Go's rules and
// error texts for floats, integers out of range and wrong types.
Result<void> DecodeGeneral(const FieldSpec& f, const utils::JsonReader::Value& value, SSHConnection& c) {
  auto json = value.ToJson();
  auto decoded = f.text != nullptr ? utils::DecodeJsonValue(json, c.*f.text) : utils::DecodeJsonValue(json, c.*f.number);
  if (decoded) return {};
  std::string text = decoded.error().message();
  constexpr std::string_view kGoValue = "into Go value of type";
  if (auto pos = text.find(kGoValue); pos != std::string::npos) {
    text.replace(pos, kGoValue.size(), fmt::format("into Go struct field SSHConnectionTemp.{} of type", f.key));
  }
  if (!text.starts_with("json: ")) text = "json: " + text;
  return Fail(Error::Of(kErrInvalidArgument, std::move(text)));
}

// Texts and plain integers, nearly every value of a file, are set directly.
Result<void> SetField(const FieldSpec& f, const utils::JsonReader::Value& value, SSHConnection& c) {
  if (value.kind() == Kind::kNull) return {};
  if (f.text == nullptr && f.number == nullptr) {
    c.JumpHosts = value.kind() == Kind::kString ? value.String() : JumpHostsFromList(value.ToJson());
    return {};
  }
  if (f.text != nullptr && value.kind() == Kind::kString) {
    c.*f.text = value.String();
    return {};
  }
  if (auto n = value.Int64(); f.number != nullptr && n) {
    c.*f.number = *n;
    return {};
  }
  return DecodeGeneral(f, value, c);
}

void ClearField(const FieldSpec& f, SSHConnection& c) {
  if (f.text != nullptr) (c.*f.text).clear();
  else if (f.number != nullptr) c.*f.number = 0;
  else c.JumpHosts.clear();
}

}  // namespace

Result<void> ReadConnection(utils::JsonReader& reader, SSHConnection& c) {
  auto kind = reader.Peek();
  if (!kind || *kind == Kind::kNull) return {};
  if (*kind != Kind::kObject) {
    return Fail(Error::Of(kErrInvalidArgument, fmt::format("json: cannot unmarshal {} into Go value of type "
                                                           "sshmanager.SSHConnectionTemp",
                                                           utils::JsonKindName(*kind))));
  }
  // The members naming a field, one per distinct key at its first place with its
  // last value; the reader skips the others.
  std::vector<Member> members;
  members.reserve(kFieldCount);
  reader.EnterObject();
  while (auto key = reader.NextKey()) {
    auto match = MatchField(*key);
    if (!match) continue;
    std::string name(*key);  // the view ends with the next call
    auto value = reader.Take();
    if (!value) return {};
    auto same = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == name; });
    if (same != members.end()) {
      same->value = *value;
    } else {
      members.push_back(Member{*match, std::move(name), *value});
    }
  }
  enum : char { kUnset, kByFold, kExact };
  char how[kFieldCount] = {};
  for (const auto& [match, key, value] : members) {
    char& set = how[match.field];
    if (match.exact ? set == kExact : set != kUnset) continue;
    // The exact member replaces what a differently cased one set, even with null.
    if (match.exact && set == kByFold) ClearField(kFields[match.field], c);
    set = match.exact ? kExact : kByFold;
    QEL_TRY(SetField(kFields[match.field], value, c));
  }
  c.HasSudoPassword = false;
  return {};
}

}  // namespace qel::sshmanager
