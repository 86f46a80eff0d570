// The SSH authentication of saved connections and login users, and the user name a
// connection logs in with. Used by every dialer of the program (chains, tests,
// tunnels, database relays).
//
// Each result holds exactly one method: a password, or one parsed private key.
// Secrets pass through Decrypt just before use, so "ENC:" values and older plain
// values both work. Thread-safe: reads the stores through their locked getters.
#pragma once

#include <string>

#include "sshclient/auth.h"
#include "sshmanager/connection.h"
#include "sshmanager/ssh_manager.h"
#include "usermanager/user.h"
#include "utils/error.h"

namespace qel::sshmanager {

// The connection's own password or key ("password", "key"), or its login user's
// credential ("existing" or empty). `connection` may be null ("connection cannot be nil").
Result<sshclient::AuthMethod> CreateAuthMethodsForConnection(const SSHManager& manager,
                                                            const SSHConnection* connection);

// A login user's credential. A password user logs in with its protected password
// ("ENC:" form); the bcrypt hash kept beside it is never sent, so a user whose
// protected password is missing or cannot be decrypted fails with a clear error.
Result<sshclient::AuthMethod> CreateAuthMethodsForUser(const SSHManager& manager, const usermanager::User* user);

// The login user's current user name for "existing" (or empty) connections, else the
// connection's own user name.
Result<std::string> GetSSHUsername(const SSHManager& manager, const SSHConnection& connection);

}  // namespace qel::sshmanager
