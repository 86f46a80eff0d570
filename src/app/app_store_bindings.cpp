// Bindings of the login-user, key and connection stores and the connection
// tests: each a direct call of the store with the page's arguments.
#include "app/bindings.h"
#include "sshmanager/connection_tests.h"

namespace qel::app {

namespace {

using Ids = std::vector<int64_t>;
using Text = std::string;

}  // namespace

// Binds the login-user store. Every handler captures app by reference, so app has to live as long
// as the dispatcher can call these handlers.
void RegisterUserBindings(bridge::Dispatcher& d, App& app) {
  d.Bind("GetAllUsers", [&app] {
    // The store's list is taken by value, so each user can be replaced in place before the list
    // goes back.
    auto users = app.users().GetAllUsers();
    for (auto& u : users) u = usermanager::WithoutSecrets(std::move(u));  // no password reaches the page
    return users;
  });
  d.Bind("CreateUser", [&app](const Text& name, const Text& username, const Text& auth_type, const Text& password,
                              const Text& key_id, const Text& role, const Text& note) -> Result<usermanager::User> {
    // A store failure returns early through QEL_TRY; only a user that was actually created is
    // stripped.
    auto user = QEL_TRY(app.users().CreateUser(name, username, auth_type, password, key_id, role, note));
    return usermanager::WithoutSecrets(std::move(user));
  });
  // Deletion is by id only; the store's result is returned as it is.
  d.Bind("DeleteUser", [&app](int64_t id) { return app.users().DeleteUser(id); });
  // Unlike UpdateUserAuth, this binding passes no auth type, password or key id to the store.
  d.Bind("UpdateUser", [&app](int64_t id, const Text& name, const Text& username, const Text& role,
                              const Text& status, const Text& note) {
    return app.users().UpdateUser(id, name, username, role, status, note);
  });
  // Takes the full record, auth fields included, and forwards it in the order the store's
  // UpdateUserAuth takes it.
  d.Bind("UpdateUserAuth", [&app](int64_t id, const Text& name, const Text& username, const Text& auth_type,
                                  const Text& password, const Text& key_id, const Text& role, const Text& status,
                                  const Text& note) {
    return app.users().UpdateUserAuth(id, name, username, auth_type, password, key_id, role, status, note);
  });
}

// Binds the key store; the two Add bindings both end in AddImportedKey.
void RegisterKeyBindings(bridge::Dispatcher& d, App& app) {
  d.Bind("GetAllKeys", [&app] { return app.keys().GetAllKeys(); });
  // The page sends (name, public_key, type, passphrase), but the store takes type before
  // public_key; the private key is passed as an empty string.
  d.Bind("AddKey", [&app](const Text& name, const Text& public_key, const Text& type, const Text& passphrase) {
    return app.keys().AddImportedKey(name, type, public_key, "", passphrase);
  });
  // Same store call as AddKey, but with the page's private key and with the arguments already in
  // the store's order, type before public key.
  d.Bind("AddKeyWithKeys", [&app](const Text& name, const Text& type, const Text& public_key,
                                  const Text& private_key, const Text& passphrase) {
    return app.keys().AddImportedKey(name, type, public_key, private_key, passphrase);
  });
  d.Bind("DeleteKey", [&app](int64_t id) { return app.keys().DeleteKey(id); });
  // The key length goes to CreateKey as the page sent it.
  d.Bind("CreateKey", [&app](const Text& name, const Text& type, int64_t length, const Text& passphrase,
                             const Text& remark) { return app.keys().CreateKey(name, type, length, passphrase, remark); });
  d.Bind("UpdateKey", [&app](int64_t id, const Text& name, const Text& remark) {
    return app.keys().UpdateKey(id, name, remark);
  });
  // The whole key text goes to ImportKey as given, together with its name, type and passphrase.
  d.Bind("ImportKey", [&app](const Text& name, const Text& key_text, const Text& type, const Text& passphrase) {
    return app.keys().ImportKey(name, key_text, type, passphrase);
  });
}

// Binds the connection store. Each handler forwards its arguments in the page's order to the store
// method with the matching name.
void RegisterConnectionBindings(bridge::Dispatcher& d, App& app) {
  // jumps is the list of jump ids, the Ids alias of int64 values, passed through as given.
  d.Bind("CreateSSHConnection", [&app](const Text& name, const Text& host, int64_t port, int64_t user_id,
                                       const Text& username, const Text& status, const Ids& jumps,
                                       const Text& sudo_password) {
    return app.connections().CreateConnection(name, host, port, user_id, username, status, jumps, sudo_password);
  });
  // The WithAuth form adds the auth method, password, private key and group to the arguments of
  // the plain create.
  d.Bind("CreateSSHConnectionWithAuth",
         [&app](const Text& name, const Text& host, int64_t port, int64_t user_id, const Text& username,
                const Text& status, const Ids& jumps, const Text& sudo_password, const Text& auth_method,
                const Text& password, const Text& private_key, const Text& group) {
           return app.connections().CreateConnectionWithAuth(name, host, port, user_id, username, status, jumps,
                                                             sudo_password, auth_method, password, private_key,
                                                             group);
         });
  // A copy needs only the id of the source connection.
  d.Bind("CopySSHConnection", [&app](int64_t id) { return app.connections().CopyConnection(id); });
  d.Bind("GetAllSSHConnections", [&app] { return app.connections().GetAllConnections(); });
  d.Bind("UpdateSSHConnection", [&app](int64_t id, const Text& name, const Text& host, int64_t port,
                                       int64_t user_id, const Text& username, const Text& status, const Ids& jumps,
                                       const Text& sudo_password) {
    return app.connections().UpdateConnection(id, name, host, port, user_id, username, status, jumps,
                                              sudo_password);
  });
  // Same extra auth and group arguments as the WithAuth create, after the id of the connection
  // being changed.
  d.Bind("UpdateSSHConnectionWithAuth",
         [&app](int64_t id, const Text& name, const Text& host, int64_t port, int64_t user_id,
                const Text& username, const Text& status, const Ids& jumps, const Text& sudo_password,
                const Text& auth_method, const Text& password, const Text& private_key, const Text& group) {
           return app.connections().UpdateConnectionWithAuth(id, name, host, port, user_id, username, status,
                                                             jumps, sudo_password, auth_method, password,
                                                             private_key, group);
         });
  d.Bind("DeleteSSHConnection", [&app](int64_t id) { return app.connections().DeleteConnection(id); });
  // Groups are addressed by name rather than id for listing, creating, deleting and renaming.
  d.Bind("GetSSHGroups", [&app] { return app.connections().GetGroups(); });
  d.Bind("CreateSSHGroup", [&app](const Text& name) { return app.connections().CreateGroup(name); });
  d.Bind("DeleteSSHGroup", [&app](const Text& name) { return app.connections().DeleteGroup(name); });
  d.Bind("RenameSSHGroup", [&app](const Text& old_name, const Text& new_name) {
    return app.connections().RenameGroup(old_name, new_name);
  });
}

// The test bindings call free functions of sshmanager and pass the connection store as their first
// argument, unlike the store bindings above.
void RegisterConnectionTestBindings(bridge::Dispatcher& d, App& app) {
  // Tests with a stored login user, chosen by user_id.
  d.Bind("TestSSHConnection", [&app](const Text& host, int64_t port, int64_t user_id, const Text& username) {
    return sshmanager::TestSSHConnection(app.connections(), host, port, user_id, username);
  });
  // Tests with credentials given directly by the page; no stored user is involved.
  d.Bind("TestSSHConnectionWithAuth", [&app](const Text& host, int64_t port, const Text& username,
                                             const Text& auth_method, const Text& password,
                                             const Text& private_key) {
    return sshmanager::TestSSHConnectionWithAuth(app.connections(), host, port, username, auth_method, password,
                                                 private_key);
  });
  // The direct-credential test with a list of jump ids added.
  d.Bind("TestSSHConnectionWithAuthAndJumps",
         [&app](const Text& host, int64_t port, const Text& username, const Text& auth_method,
                const Text& password, const Text& private_key, const Ids& jumps) {
           return sshmanager::TestSSHConnectionWithAuthAndJumps(app.connections(), host, port, username,
                                                                auth_method, password, private_key, jumps);
         });
  // A stored user plus a list of jump ids that is given for this test only.
  d.Bind("TestSSHConnectionWithTempJumps", [&app](const Text& host, int64_t port, int64_t user_id,
                                                  const Text& username, const Ids& jumps) {
    return sshmanager::TestSSHConnectionWithTempJumps(app.connections(), host, port, user_id, username, jumps);
  });
  // Only the saved connection's id is passed to this test.
  d.Bind("TestSSHConnectionWithJumps",
         [&app](int64_t id) { return sshmanager::TestSSHConnectionWithJumps(app.connections(), id); });
}

}  // namespace qel::app
