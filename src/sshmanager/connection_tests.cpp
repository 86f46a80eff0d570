/*
 * Checks whether a server can be reached and logged into, directly or through jump hosts, using a
 * login user's credentials, a saved connection's own credentials, or inline ones. A direct test
 * dials once and closes the client. A jump test first connects the hops in order through
 * ConnectJumps into an OpenedClients, then opens a channel from the last hop to the target and
 * runs the target's handshake over it. OpenedClients closes every client on every return, success
 * included, so a result of true only means the login worked. The two entry points that take a
 * temporary jump list run inside Guarded, which returns after at most 30 s while the work
 * continues on a detached thread.
 */
#include "sshmanager/connection_tests.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "sshmanager/auth_methods.h"
#include "sshmanager/client_chain.h"
#include "sshmanager/jump_hosts.h"
#include "utils/logging.h"

namespace qel::sshmanager {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using sshclient::AuthMethod;
using sshclient::SshClient;

// Per-hop TCP connect limits: 5 s for most tests, and 10 s for the login-user test with a
// temporary jump list.
constexpr seconds kTestConnectLimit{5};
constexpr seconds kLoginUserJumpConnectLimit{10};
// Unguarded tests bound the handshake themselves; guarded ones get a limit beyond
// the guard's, so a silent server reads as the guard's time-out.
constexpr seconds kTestHandshakeLimit{10};
constexpr seconds kGuardedHandshakeLimit{40};
constexpr seconds kGuardLimit{30};

// The connect and handshake limits, passed unchanged to every hop of one test.
struct Limits {
  milliseconds connect;
  milliseconds handshake;
};

HopSpec Hop(std::string host, int64_t port, std::string user, AuthMethod auth, Limits limits) {
  return HopSpec{std::move(host), port, std::move(user), std::move(auth), limits.connect, limits.handshake};
}

// Closes what a test opened, in chain order, on every way out.
struct OpenedClients {
  ClientPtr target;
  std::vector<ClientPtr> jumps;
  // Closes the target first, then the jumps from first to last, the same order as
  // ClientChain::Close; the target runs over a channel of the last jump.
  ~OpenedClients() {
    if (target) target->Close();
    for (auto& j : jumps) j->Close();
  }
};

// The client is closed as soon as Dial succeeds, because reaching the end of the handshake and
// authentication is the whole test. A failure is logged with the hop's address and wrapped as "SSH
// connection failed".
Result<bool> DialDirectAndClose(const HopSpec& hop) {
  auto client = SshClient::Dial(ToDialOptions(hop));
  if (!client) {
    QEL_LOG("Failed to establish SSH connection to {}: {}", HopAddress(hop.host, hop.port), client.error().message());
    return Fail(Error::Wrap("SSH connection failed", client.error()));
  }
  (*client)->Close();
  return true;
}

// Scans every stored user and returns the first one whose ID matches; an ID of 0 or an unknown ID
// fails, and the failure is logged.
Result<usermanager::User> FindLoginUser(const SSHManager& manager, int64_t user_id) {
  for (auto& user : manager.UserStore().GetAllUsers()) {
    if (user.ID == user_id) return user;
  }
  QEL_LOG("User with ID {} not found", user_id);
  return Fail(fmt::format("user with ID {} not found", user_id));
}

// The two wordings of jump-host failures: the login-user and saved-connection tests,
// and the inline test (which numbers the hops).
enum class JumpWording { kLoginUser, kInline };

// Connects the jump hosts in order into `opened.jumps`; on failure the caller's
// OpenedClients closes those already connected.
Result<void> ConnectJumps(const SSHManager& manager, const std::vector<int64_t>& ids, Limits limits,
                          JumpWording wording, OpenedClients& opened) {
  // A 1-based hop number that only the inline wording uses; it is raised before any step can fail,
  // so a failure on the third id reads "jump host #3".
  int number = 0;
  for (int64_t id : ids) {
    ++number;
    auto jump = manager.GetConnectionByID(id);
    if (!jump) {
      QEL_LOG("Failed to get jump host connection with ID {}: {}", id, jump.error().message());
      return Fail(Error::Wrap("failed to get jump host connection", jump.error()));
    }
    auto user = GetSSHUsername(manager, *jump);
    if (!user) {
      QEL_LOG("Failed to get user for jump host with ID {}: {}", jump->UserID, user.error().message());
      return Fail(Error::Wrap("failed to get jump host user", user.error()));
    }
    auto auth = CreateAuthMethodsForConnection(manager, &*jump);
    if (!auth) {
      QEL_LOG("Failed to create auth methods for jump host: {}", auth.error().message());
      // The inline wording wraps an auth failure; the login-user wording returns it unchanged.
      if (wording == JumpWording::kInline) return Fail(Error::Wrap("failed to create auth methods for jump host", auth.error()));
      return Fail(auth.error());
    }
    const HopSpec hop = Hop(jump->Host, jump->Port, *user, *auth, limits);
    const std::string address = HopAddress(jump->Host, jump->Port);
    // Only the first hop is dialled over TCP; each later hop goes through the most recently
    // connected client, so `opened.jumps` must start empty.
    if (opened.jumps.empty()) {
      auto client = SshClient::Dial(ToDialOptions(hop));
      if (!client) {
        if (wording == JumpWording::kInline) {
          QEL_LOG("Failed to connect to jump host #{} at {}: {}", number, address, client.error().message());
          return Fail(Error::Wrap(fmt::format("failed to connect to jump host #{}", number), client.error()));
        }
        QEL_LOG("Failed to connect to first jump host {}: {}", address, client.error().message());
        return Fail(Error::Wrap("failed to connect to first jump host", client.error()));
      }
      opened.jumps.push_back(*client);
      continue;
    }
    // For the login-user wording, the failed stage of DialThrough decides the message; the inline
    // wording reports both stages the same way.
    auto client = DialThrough(opened.jumps.back(), hop);
    if (!client) {
      const Error& cause = client.error().error;
      if (wording == JumpWording::kInline) {
        QEL_LOG("Failed to connect to jump host #{} at {}: {}", number, address, cause.message());
        return Fail(Error::Wrap(fmt::format("failed to connect to jump host #{}", number), cause));
      }
      if (client.error().stage == HopStage::kChannel) {
        QEL_LOG("Failed to dial to next jump host {} through previous: {}", address, cause.message());
        return Fail(Error::Wrap("failed to dial through previous jump host", cause));
      }
      QEL_LOG("Failed to create new client connection to next jump host: {}", cause.message());
      return Fail(Error::Wrap("failed to create client connection", cause));
    }
    opened.jumps.push_back(*client);
  }
  return {};
}

// Channel to the target, then the target's authentication (built only once the
// channel exists, as the login-user tests require), then the handshake.
Result<bool> ReachTargetAsLoginUser(OpenedClients& opened, const std::string& host, int64_t port,
                                    const std::string& user, const std::function<Result<AuthMethod>()>& make_auth,
                                    Limits limits) {
  const std::string address = HopAddress(host, port);
  // The channel is opened before `make_auth` runs, so a target that cannot be reached fails with
  // the channel message even when its credentials are also bad.
  auto channel = opened.jumps.back()->OpenDirectTcpip(host, static_cast<int>(port));
  if (!channel) {
    QEL_LOG("Failed to dial to target {} through jump hosts: {}", address, channel.error().message());
    return Fail(Error::Wrap("failed to dial to target through jump hosts", channel.error()));
  }
  auto auth = make_auth();
  if (!auth) {
    QEL_LOG("Failed to create auth methods for target: {}", auth.error().message());
    return Fail(auth.error());
  }
  // The last jump client is passed along with the channel it produced.
  auto client = SshClient::DialOver(std::move(*channel), ToDialOptions(Hop(host, port, user, *auth, limits)),
                                    opened.jumps.back());
  if (!client) {
    QEL_LOG("Failed to create client connection to target: {}", client.error().message());
    return Fail(Error::Wrap("failed to create client connection to target", client.error()));
  }
  // Stored here so that the target is closed with the jumps when `opened` goes out of scope.
  opened.target = *client;
  return true;
}

// Inline credentials of the form: key (unencrypted), password, or nothing to offer.
Result<AuthMethod> InlineAuth(const std::string& method, const std::string& password, const std::string& private_key) {
  // Unlike TestSSHConnectionWithAuth, empty fields are not rejected here, and an unknown method
  // offers no credentials instead of failing.
  if (method == "key") {
    // An empty passphrase is given, so only an unencrypted key parses.
    auto key = sshclient::ParsePrivateKey(private_key, "");
    if (!key) return Fail(Error::Wrap("failed to parse private key", key.error()));
    return AuthMethod::PublicKey(std::move(*key));
  }
  if (method == "password") return AuthMethod::Password(password);
  return AuthMethod::None();
}

Result<bool> TestLoginUserWithJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                    int64_t user_id, const std::string& username, const std::vector<int64_t>& jump_ids,
                                    Limits limits) {
  // With no jumps this becomes the unguarded direct test, which uses 5 s/10 s limits instead of
  // `limits`, even when it is called under Guarded.
  if (jump_ids.empty()) return TestSSHConnection(manager, host, port, user_id, username);
  // The login user is resolved before any hop is dialled, so an unknown user fails without
  // touching the network.
  auto user = QEL_TRY(FindLoginUser(manager, user_id));
  OpenedClients opened;
  QEL_TRY(ConnectJumps(manager, jump_ids, limits, JumpWording::kLoginUser, opened));
  return ReachTargetAsLoginUser(opened, host, port, user.Username,
                                [&] { return CreateAuthMethodsForUser(manager, &user); }, limits);
}

Result<bool> TestInlineWithJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                 const std::string& username, const std::string& auth_method,
                                 const std::string& password, const std::string& private_key,
                                 const std::vector<int64_t>& jump_ids, Limits limits) {
  if (jump_ids.empty()) {
    return TestSSHConnectionWithAuth(manager, host, port, username, auth_method, password, private_key);
  }
  OpenedClients opened;
  QEL_TRY(ConnectJumps(manager, jump_ids, limits, JumpWording::kInline, opened));
  // The credentials are parsed only after the jumps are connected; if parsing fails, `opened`
  // still closes those jumps.
  auto auth = QEL_TRY(InlineAuth(auth_method, password, private_key));
  auto channel = opened.jumps.back()->OpenDirectTcpip(host, static_cast<int>(port));
  if (!channel) {
    QEL_LOG("Failed to dial target host through jump host: {}", channel.error().message());
    return Fail(Error::Wrap("failed to connect to target host through jump host", channel.error()));
  }
  auto client = SshClient::DialOver(std::move(*channel), ToDialOptions(Hop(host, port, username, auth, limits)),
                                    opened.jumps.back());
  if (!client) {
    QEL_LOG("Failed to create client connection to target host: {}", client.error().message());
    return Fail(Error::Wrap("failed to create client connection to target host", client.error()));
  }
  opened.target = *client;
  return true;
}

// Runs `inner` on a task of its own and waits at most `limit` for its answer.
Result<bool> Guarded(std::function<Result<bool>()> inner) {
  // The shared_ptr keeps the slot alive for the detached thread after the waiter has already
  // returned on a time-out.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<bool>> result;
  };
  auto slot = std::make_shared<Slot>();
  // The thread is detached, so after a time-out `inner` keeps running until its own connect and
  // handshake limits end, and its late result is dropped. Anything `inner` holds by reference must
  // outlive that.
  std::thread([slot, inner = std::move(inner)] {
    Result<bool> result;
    try {
      result = inner();
    } catch (const std::exception& e) {
      QEL_LOG("PANIC recovered in SSH connection test: {}", e.what());
      result = Fail(fmt::format("connection test failed: {}", e.what()));
    }
    std::lock_guard lock(slot->mu);
    slot->result = std::move(result);
    slot->cv.notify_all();
  }).detach();
  std::unique_lock lock(slot->mu);
  // The predicate covers a result that was stored before waiting began, as well as spurious
  // wake-ups.
  if (!slot->cv.wait_for(lock, kGuardLimit, [&] { return slot->result.has_value(); })) {
    QEL_LOG("SSH connection test timed out after 30 seconds");
    return Fail(Error::Of(kErrTimeout, "connection test timed out after 30 seconds"));
  }
  return std::move(*slot->result);
}

}  // namespace

// The username argument is ignored; the login is made as the stored user's own Username.
Result<bool> TestSSHConnection(const SSHManager& manager, const std::string& host, int64_t port, int64_t user_id,
                               const std::string& /*username*/) {
  auto user = QEL_TRY(FindLoginUser(manager, user_id));
  auto auth = CreateAuthMethodsForUser(manager, &user);
  if (!auth) {
    QEL_LOG("Failed to create auth methods: {}", auth.error().message());
    return Fail(auth.error());
  }
  return DialDirectAndClose(Hop(host, port, user.Username, *auth, {kTestConnectLimit, kTestHandshakeLimit}));
}

Result<bool> TestSSHConnectionWithAuth(const SSHManager& /*manager*/, const std::string& host, int64_t port,
                                       const std::string& username, const std::string& auth_method,
                                       const std::string& password, const std::string& private_key) {
  AuthMethod auth;
  // Only "key" and "password" are accepted, and the matching field must be non-empty before
  // anything is dialled.
  if (auth_method == "key") {
    if (private_key.empty()) return Fail("private key is required for key authentication");
    auto key = sshclient::ParsePrivateKey(private_key, "");
    if (!key) {
      QEL_LOG("Failed to parse private key: {}", key.error().message());
      return Fail(Error::Wrap("failed to parse private key", key.error()));
    }
    auth = AuthMethod::PublicKey(std::move(*key));
  } else if (auth_method == "password") {
    if (password.empty()) return Fail("password is required for password authentication");
    auth = AuthMethod::Password(password);
  } else {
    return Fail("unsupported authentication method: " + auth_method);
  }
  return DialDirectAndClose(Hop(host, port, username, auth, {kTestConnectLimit, kTestHandshakeLimit}));
}

Result<bool> TestSSHConnectionWithAuthAndJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                               const std::string& username, const std::string& auth_method,
                                               const std::string& password, const std::string& private_key,
                                               const std::vector<int64_t>& jump_host_ids) {
  // Strings and ids are copied into the task so that it can outlive this call after a time-out.
  // The manager is captured by reference and must stay alive until the task ends.
  return Guarded([=, &manager] {
    return TestInlineWithJumps(manager, host, port, username, auth_method, password, private_key, jump_host_ids,
                               {kTestConnectLimit, kGuardedHandshakeLimit});
  });
}

Result<bool> TestSSHConnectionWithTempJumps(const SSHManager& manager, const std::string& host, int64_t port,
                                            int64_t user_id, const std::string& username,
                                            const std::vector<int64_t>& jump_host_ids) {
  return Guarded([=, &manager] {
    // Connect 10 s per hop and handshake 40 s, both beyond what the 30 s guard waits for a slow
    // hop chain.
    return TestLoginUserWithJumps(manager, host, port, user_id, username, jump_host_ids,
                                  {kLoginUserJumpConnectLimit, kGuardedHandshakeLimit});
  });
}

Result<bool> TestSSHConnectionWithJumps(const SSHManager& manager, int64_t connection_id) {
  auto connection = manager.GetConnectionByID(connection_id);
  if (!connection) {
    QEL_LOG("Failed to get target connection: {}", connection.error().message());
    return Fail(Error::Wrap("failed to get target connection", connection.error()));
  }
  auto user = GetSSHUsername(manager, *connection);
  if (!user) {
    QEL_LOG("User with ID {} not found", connection->UserID);
    return Fail(user.error());
  }
  const Limits limits{kTestConnectLimit, kTestHandshakeLimit};
  // An empty or unparsable list means the connection is tested directly.
  const auto jump_ids = ConvertJumpHostsFromString(connection->JumpHosts);
  if (jump_ids.empty()) {
    // The username comes from GetSSHUsername, while the credentials come from the connection's own
    // auth settings.
    auto auth = CreateAuthMethodsForConnection(manager, &*connection);
    if (!auth) {
      QEL_LOG("Failed to create auth methods: {}", auth.error().message());
      return Fail(auth.error());
    }
    return DialDirectAndClose(Hop(connection->Host, connection->Port, *user, *auth, limits));
  }
  OpenedClients opened;
  QEL_TRY(ConnectJumps(manager, jump_ids, limits, JumpWording::kLoginUser, opened));
  // The target's credentials are built only after the channel to it exists.
  return ReachTargetAsLoginUser(opened, connection->Host, connection->Port, *user,
                                [&] { return CreateAuthMethodsForConnection(manager, &*connection); }, limits);
}

}  // namespace qel::sshmanager
