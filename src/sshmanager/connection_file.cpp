#include "sshmanager/connection_file.h"

#include <algorithm>

#include "utils/json.h"
#include "utils/json_reader.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using utils::Json;

// Room reserved up front for at most this many records: every real store, while
// a broken or hostile file cannot make the reservation huge.
constexpr size_t kMaxReservedRecords = 100000;

// Written by hand rather than through a Json tree: a store of 10,000 connections
// is rewritten on every change, and building the tree costs more than the rest.
void AppendKey(std::string& out, std::string_view key) {
  out += ",\n    \"";
  out += key;
  out += "\": ";
}

void AppendString(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  utils::AppendGoJSONString(out, value);
}

void AppendInt(std::string& out, std::string_view key, int64_t value) {
  AppendKey(out, key);
  out += std::to_string(value);
}

Result<std::string> Protect(SealedSecrets* sealed, int64_t id, SealedSecrets::Field field,
                            const std::string& plain) {
  return sealed ? sealed->Seal(id, field, plain) : utils::ProtectForStore(plain);
}

// The list itself: null is an empty list, an element null an empty record.
Result<void> ReadConnectionList(utils::JsonReader& reader, std::vector<SSHConnection>& connections) {
  auto kind = reader.Peek();
  if (!kind || *kind == utils::JsonReader::Kind::kNull) return {};
  if (*kind != utils::JsonReader::Kind::kArray) {
    return Fail("cannot unmarshal " + std::string(utils::JsonKindName(*kind)) + " into array");
  }
  // Sized once: growing a vector of thousands of records would copy them
  // several times over and touch twice their memory.
  connections.reserve(std::min(reader.CountElements(), kMaxReservedRecords));
  reader.EnterArray();
  while (reader.NextElement()) QEL_TRY(ReadConnection(reader, connections.emplace_back()));
  return {};
}

// Opens the secrets with one codec, so the key is looked up once for the whole
// file, and remembers the sealed form of each one that opened.
void RevealSecrets(std::vector<SSHConnection>& connections, SealedSecrets* sealed) {
  utils::SecretCodec codec;
  for (auto& c : connections) {
    std::string* secrets[] = {&c.Password, &c.PrivateKey, &c.SudoPassword};
    for (int f = 0; f < SealedSecrets::kFieldCount; ++f) {
      std::string& secret = *secrets[f];
      if (!utils::IsEncrypted(secret)) continue;
      std::string stored = std::move(secret);
      secret = codec.RevealFromStore(stored);
      if (sealed && secret != stored) {
        sealed->Remember(c.ID, static_cast<SealedSecrets::Field>(f), secret, std::move(stored));
      }
    }
  }
}

}  // namespace

Result<std::string> SealedSecrets::Seal(int64_t id, Field field, const std::string& plain) {
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second[field].plain == plain && !it->second[field].sealed.empty()) {
    return it->second[field].sealed;
  }
  auto stored = QEL_TRY(utils::ProtectForStore(plain));
  Remember(id, field, plain, stored);
  return stored;
}

void SealedSecrets::Remember(int64_t id, Field field, std::string plain, std::string sealed) {
  auto& entry = entries_[id][field];
  entry.plain = std::move(plain);
  entry.sealed = std::move(sealed);
}

Result<std::vector<SSHConnection>> ParseConnectionsFile(std::string_view text, SealedSecrets* sealed) {
  std::vector<SSHConnection> connections;
  QEL_TRY(utils::ReadFirstJSON(text, [&](utils::JsonReader& reader) { return ReadConnectionList(reader, connections); }));
  RevealSecrets(connections, sealed);
  return connections;
}

Result<std::string> RenderConnectionsFile(const std::vector<SSHConnection>& connections, SealedSecrets* sealed) {
  if (connections.empty()) return std::string("[]\n");
  std::string out = "[";
  out.reserve(connections.size() * 400);
  for (size_t i = 0; i < connections.size(); ++i) {
    const auto& c = connections[i];
    out += i == 0 ? "\n  {\n    \"id\": " : ",\n  {\n    \"id\": ";
    out += std::to_string(c.ID);
    AppendString(out, "name", c.Name);
    AppendString(out, "host", c.Host);
    AppendInt(out, "port", c.Port);
    AppendInt(out, "user_id", c.UserID);
    AppendString(out, "username", c.Username);
    AppendString(out, "jump_hosts", c.JumpHosts);
    AppendString(out, "group", c.Group);
    AppendString(out, "status", c.Status);
    AppendString(out, "created_at", c.CreatedAt);
    if (!c.AuthMethod.empty()) AppendString(out, "auth_method", c.AuthMethod);
    if (!c.Password.empty()) {
      AppendString(out, "password", QEL_TRY(Protect(sealed, c.ID, SealedSecrets::kPassword, c.Password)));
    }
    if (!c.PrivateKey.empty()) {
      AppendString(out, "private_key", QEL_TRY(Protect(sealed, c.ID, SealedSecrets::kPrivateKey, c.PrivateKey)));
    }
    if (!c.SudoPassword.empty()) {
      AppendString(out, "sudo_password",
                   QEL_TRY(Protect(sealed, c.ID, SealedSecrets::kSudoPassword, c.SudoPassword)));
    }
    out += "\n  }";
  }
  out += "\n]\n";
  return out;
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
