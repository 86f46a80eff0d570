/*
 * Dials a saved connection, either directly or through its chain of jump hosts. Each hop is
 * described as a HopSpec and turned into DialOptions. The first jump is dialed over TCP, and every
 * later hop, target included, goes through a direct-tcpip channel opened on the previous client.
 * BuildSSHClientChain and CreateClientForConnection build the same chain but differ in user names,
 * connect limits, error texts and who closes partial chains. Close on either result shuts the
 * target before the jumps.
 */
#include "sshmanager/client_chain.h"

#include <fmt/format.h>

#include "sshmanager/auth_methods.h"
#include "sshmanager/jump_hosts.h"

namespace qel::sshmanager {
namespace {

using std::chrono::seconds;

// The chain builder allows 15 s to connect per hop and CreateClientForConnection 30 s; both allow
// 30 s for the handshake.
constexpr seconds kChainConnectLimit{15};
constexpr seconds kCreateClientConnectLimit{30};
constexpr seconds kHandshakeLimit{30};

// The target goes first because its transport runs over a channel of the jumps. The jumps are then
// closed in dial order, and both fields are emptied, so a second Close does nothing.
void CloseInOrder(ClientPtr& target, std::vector<ClientPtr>& jumps) {
  if (target) target->Close();
  for (auto& jump : jumps) jump->Close();
  target.reset();
  jumps.clear();
}

}  // namespace

void ClientChain::Close() { CloseInOrder(target, jumps); }
void ChainDial::Close() { CloseInOrder(target, jumps); }

// No brackets for IPv6 literals, unlike JoinHostPort; here it only builds error texts.
std::string HopAddress(const std::string& host, int64_t port) { return fmt::format("{}:{}", host, port); }

sshclient::DialOptions ToDialOptions(const HopSpec& hop) {
  sshclient::DialOptions o;
  o.host = hop.host;
  o.port = static_cast<int>(hop.port);
  o.user = hop.user;
  o.auth = hop.auth;
  o.connect_timeout = hop.connect_timeout;
  o.handshake_timeout = hop.handshake_timeout;
  return o;
}

std::expected<ClientPtr, HopFailure> DialThrough(const ClientPtr& via, const HopSpec& hop) {
  auto channel = via->OpenDirectTcpip(hop.host, static_cast<int>(hop.port));
  // A failure to open the channel and a failure of the handshake carry different stages, so
  // callers can word them apart.
  if (!channel) return std::unexpected(HopFailure{HopStage::kChannel, channel.error()});
  auto client = sshclient::SshClient::DialOver(std::move(*channel), ToDialOptions(hop), via);
  if (!client) return std::unexpected(HopFailure{HopStage::kHandshake, client.error()});
  return *client;
}

Error ClassifySSHError(const Error& error) {
  const std::string& text = error.message();
  auto has_any = [&](std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
      if (text.find(n) != std::string::npos) return true;
    }
    return false;
  };
  // Checks run in order, so a text mentioning both authentication and a timeout is classed as an
  // auth failure; anything unmatched stays ERR_CONN_FAILED.
  std::string_view prefix = "ERR_CONN_FAILED: ";
  if (has_any({"unable to authenticate", "authentication failed"})) {
    prefix = "ERR_AUTH_FAILED: ";
  } else if (has_any({"timeout", "deadline exceeded", "i/o timeout"})) {
    prefix = "ERR_TIMEOUT: ";
  } else if (has_any({"connection refused", "no route to host", "network is unreachable"})) {
    prefix = "ERR_HOST_UNREACHABLE: ";
  }
  // Dropping the last two characters removes the colon and space: "ERR_TIMEOUT: " becomes the wrap
  // text ERR_TIMEOUT, with the original error kept as the cause.
  Error out = Error::Wrap(prefix.substr(0, prefix.size() - 2), error);
  return out;
}

ChainDial BuildSSHClientChain(const SSHManager& manager, const SSHConnection& connection) {
  ChainDial out;
  // The returned ChainDial keeps every client dialed so far next to the error, so the caller must
  // close them, as DialStoredConnection does.
  auto fail = [&](Error e) {
    out.error = std::move(e);
    return std::move(out);
  };
  // The target's auth and user name are resolved before anything is dialed, so a bad record fails
  // without network traffic.
  const auto jump_ids = ConvertJumpHostsFromString(connection.JumpHosts);
  auto auth = CreateAuthMethodsForConnection(manager, &connection);
  if (!auth) return fail(Error::Wrap("failed to create auth for target", auth.error()));
  auto user = GetSSHUsername(manager, connection);
  if (!user) return fail(Error::Wrap("failed to get username for target", user.error()));
  const HopSpec target{connection.Host, connection.Port, *user, *auth, kChainConnectLimit, kHandshakeLimit};

  if (jump_ids.empty()) {
    auto client = sshclient::SshClient::Dial(ToDialOptions(target));
    // Direct dials go through ClassifySSHError, while failures through jumps are only wrapped with
    // a hop description.
    if (!client) return fail(ClassifySSHError(client.error()));
    out.target = *client;
    return out;
  }
  // Jump IDs are dialed in list order, so the first ID is the host reached directly.
  for (int64_t id : jump_ids) {
    auto jump = manager.GetConnectionByID(id);
    if (!jump) return fail(Error::Wrap(fmt::format("failed to get jump host {}", id), jump.error()));
    auto jump_auth = CreateAuthMethodsForConnection(manager, &*jump);
    if (!jump_auth) return fail(Error::Wrap(fmt::format("failed to create auth for jump host {}", id), jump_auth.error()));
    auto jump_user = GetSSHUsername(manager, *jump);
    if (!jump_user) return fail(Error::Wrap("failed to get username for jump host", jump_user.error()));
    const HopSpec hop{jump->Host, jump->Port, *jump_user, *jump_auth, kChainConnectLimit, kHandshakeLimit};
    if (out.jumps.empty()) {
      auto client = sshclient::SshClient::Dial(ToDialOptions(hop));
      if (!client) return fail(ClassifySSHError(client.error()));
      out.jumps.push_back(*client);
      continue;
    }
    auto client = DialThrough(out.jumps.back(), hop);
    if (!client) {
      return fail(Error::Wrap(client.error().stage == HopStage::kChannel ? "failed to dial through jump host"
                                                                           : "failed to create client conn to jump host",
                              client.error().error));
    }
    out.jumps.push_back(*client);
  }
  // The target always goes through the last jump. That jump exists here because jump_ids had
  // entries, and each pass of the loop either pushed a client or returned.
  auto client = DialThrough(out.jumps.back(), target);
  if (!client) {
    return fail(Error::Wrap(client.error().stage == HopStage::kChannel ? "failed to dial target through jump hosts"
                                                                         : "failed to create client conn to target",
                            client.error().error));
  }
  out.target = *client;
  return out;
}


Result<ChainDial> DialStoredConnection(const SSHManager& manager, int64_t connection_id) {
  auto connection = manager.GetConnectionByID(connection_id);
  if (!connection) return Fail(Error::Wrap("connection not found", connection.error()));
  ChainDial chain = BuildSSHClientChain(manager, *connection);
  // Only a ChainDial without an error is returned, so callers of this function never receive a
  // partial chain.
  if (chain.error) {
    Error error = *chain.error;
    chain.Close();
    return Fail(std::move(error));
  }
  return chain;
}

Result<ClientChain> CreateClientForConnection(const SSHManager& manager, const SSHConnection& connection) {
  auto auth = CreateAuthMethodsForConnection(manager, &connection);
  if (!auth) return Fail(Error::Wrap("failed to create auth methods", auth.error()));
  // Every hop logs in with its own stored user name, whatever its authentication.
  const HopSpec target{connection.Host, connection.Port, connection.Username, *auth, kCreateClientConnectLimit,
                       kHandshakeLimit};
  const auto jump_ids = ConvertJumpHostsFromString(connection.JumpHosts);
  if (jump_ids.empty()) {
    auto client = sshclient::SshClient::Dial(ToDialOptions(target));
    if (!client) return Fail(Error::Wrap("failed to connect to SSH server", client.error()));
    return ClientChain{*client, {}};
  }
  ClientChain chain;
  // Unlike BuildSSHClientChain, failures here close whatever was already dialed before returning.
  auto fail = [&](Error e) {
    chain.Close();
    return Fail(std::move(e));
  };
  for (int64_t id : jump_ids) {
    auto jump = manager.GetConnectionByID(id);
    if (!jump) return fail(Error::Wrap(fmt::format("failed to get jump host (ID {})", id), jump.error()));
    auto jump_auth = CreateAuthMethodsForConnection(manager, &*jump);
    if (!jump_auth) {
      return fail(Error::Wrap(fmt::format("failed to create auth methods for jump host (ID {})", id), jump_auth.error()));
    }
    const HopSpec hop{jump->Host, jump->Port, jump->Username, *jump_auth, kCreateClientConnectLimit, kHandshakeLimit};
    const std::string address = HopAddress(jump->Host, jump->Port);
    if (chain.jumps.empty()) {
      auto client = sshclient::SshClient::Dial(ToDialOptions(hop));
      if (!client) return fail(Error::Wrap(fmt::format("failed to connect to jump host {}", address), client.error()));
      chain.jumps.push_back(*client);
      continue;
    }
    auto client = DialThrough(chain.jumps.back(), hop);
    if (!client) {
      return fail(Error::Wrap(client.error().stage == HopStage::kChannel
                                  ? fmt::format("failed to dial jump host {} through previous jump", address)
                                  : fmt::format("failed to create SSH connection to jump host {}", address),
                              client.error().error));
    }
    chain.jumps.push_back(*client);
  }
  // The address is used for the error texts only; the dial itself uses `target`.
  const std::string address = HopAddress(connection.Host, connection.Port);
  auto client = DialThrough(chain.jumps.back(), target);
  if (!client) {
    return fail(Error::Wrap(client.error().stage == HopStage::kChannel
                                ? fmt::format("failed to dial target {} through jump hosts", address)
                                : fmt::format("failed to create SSH connection to target {}", address),
                            client.error().error));
  }
  chain.target = *client;
  return chain;
}

}  // namespace qel::sshmanager
