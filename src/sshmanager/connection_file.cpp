#include "sshmanager/connection_file.h"

#include <algorithm>
#include <thread>

#include "utils/json.h"
#include "utils/secret.h"

namespace qel::sshmanager {
namespace {

using utils::Json;

// Below this many records one thread opens the secrets faster than several.
constexpr size_t kParallelRevealMinimum = 512;
constexpr size_t kMaxRevealThreads = 4;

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

void SealedSecrets::Remember(int64_t id, Field field, const std::string& plain, const std::string& sealed) {
  auto& entry = entries_[id][field];
  entry.plain = plain;
  entry.sealed = sealed;
}

Result<std::vector<SSHConnection>> ParseConnectionsFile(std::string_view text, SealedSecrets* sealed) {
  Json json = QEL_TRY(utils::ParseFirstJSON(text));
  std::vector<SSHConnection> connections;
  QEL_TRY(utils::DecodeJsonValue(json, connections));
  // Opening a secret is pure computation; large stores spread it over a few
  // threads. The sealed forms are remembered afterwards, on this thread.
  auto reveal_range = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      auto& c = connections[i];
      c.Password = utils::RevealFromStore(c.Password);
      c.PrivateKey = utils::RevealFromStore(c.PrivateKey);
      c.SudoPassword = utils::RevealFromStore(c.SudoPassword);
    }
  };
  std::vector<std::array<std::string, SealedSecrets::kFieldCount>> stored;
  if (sealed) {
    stored.reserve(connections.size());
    for (const auto& c : connections) stored.push_back({c.Password, c.PrivateKey, c.SudoPassword});
  }
  const size_t threads = connections.size() < kParallelRevealMinimum
                             ? 1
                             : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxRevealThreads);
  const size_t chunk = (connections.size() + threads - 1) / threads;
  {
    std::vector<std::jthread> workers;
    for (size_t t = 1; t < threads; ++t) {
      workers.emplace_back(reveal_range, std::min(t * chunk, connections.size()),
                           std::min((t + 1) * chunk, connections.size()));
    }
    reveal_range(0, std::min(chunk, connections.size()));
  }
  if (sealed) {
    for (size_t i = 0; i < connections.size(); ++i) {
      const auto& c = connections[i];
      const std::string* plain[] = {&c.Password, &c.PrivateKey, &c.SudoPassword};
      for (int f = 0; f < SealedSecrets::kFieldCount; ++f) {
        const auto& was = stored[i][f];
        if (utils::IsEncrypted(was) && *plain[f] != was) {
          sealed->Remember(c.ID, static_cast<SealedSecrets::Field>(f), *plain[f], was);
        }
      }
    }
  }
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
