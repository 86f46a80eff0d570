// Dialing a saved connection, directly or through its chain of jump hosts: each hop
// after the first runs over a "direct-tcpip" channel of the previous hop's client.
// Every hop checks its host key before authenticating (sshclient/known_hosts.h).
//
// Two dialers with different limits and error styles:
//  - BuildSSHClientChain (15 s connect limit per hop): its direct dials' failures carry
//    the "ERR_..." prefixes the page recognises; it hands back the jump clients it had
//    connected together with an error. Used by terminals, SFTP, log streams, commands.
//  - CreateClientForConnection (30 s): plain failure texts, nothing left open on failure.
//    Used by remote script runs and the database clients.
// Both also bound each hop's handshake (30 s), so a server that accepts TCP and never
// speaks cannot hang a caller. Thread-safe; any number of dials may run at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "sshclient/client.h"
#include "sshmanager/connection.h"
#include "sshmanager/ssh_manager.h"
#include "utils/error.h"

namespace qel::sshmanager {

using ClientPtr = std::shared_ptr<sshclient::SshClient>;

// The clients of one dialed connection. The holder closes them: the target first,
// then the jump hosts from the first to the last (Close does exactly that).
struct ClientChain {
  ClientPtr target;
  std::vector<ClientPtr> jumps;

  void Close();
};

// What BuildSSHClientChain returns: on failure `error` is set, `target` is null and
// `jumps` holds the jump clients already connected, which the caller must close.
struct ChainDial {
  std::vector<ClientPtr> jumps;
  ClientPtr target;
  std::optional<Error> error;

  // Closes everything in chain order.
  void Close();
};

ChainDial BuildSSHClientChain(const SSHManager& manager, const SSHConnection& connection);

// Looks the stored connection up and dials its chain; on failure nothing is left open.
Result<ChainDial> DialStoredConnection(const SSHManager& manager, int64_t connection_id);

Result<ClientChain> CreateClientForConnection(const SSHManager& manager, const SSHConnection& connection);

// Prefixes a dial failure by the first row whose substrings occur in its text
// (case-sensitive): "ERR_AUTH_FAILED: " ("unable to authenticate", "authentication
// failed"), "ERR_TIMEOUT: " ("timeout", "deadline exceeded", "i/o timeout"),
// "ERR_HOST_UNREACHABLE: " ("connection refused", "no route to host", "network is
// unreachable"), else "ERR_CONN_FAILED: ".
Error ClassifySSHError(const Error& error);

// Limits and identity of one hop, shared with the connection tests.
struct HopSpec {
  std::string host;
  int64_t port = 0;
  std::string user;
  sshclient::AuthMethod auth;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds handshake_timeout;
};

sshclient::DialOptions ToDialOptions(const HopSpec& hop);

// "%s:%d" of a hop.
std::string HopAddress(const std::string& host, int64_t port);

// The next hop over a channel of `via`: the channel open and the handshake fail apart
// (the caller words them differently); a failed handshake closes the channel.
enum class HopStage { kChannel, kHandshake };
struct HopFailure {
  HopStage stage;
  Error error;
};
std::expected<ClientPtr, HopFailure> DialThrough(const ClientPtr& via, const HopSpec& hop);

}  // namespace qel::sshmanager
