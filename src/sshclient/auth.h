// The one authentication method offered to a server for a login.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

struct ssh_key_struct;

namespace qel::sshclient {

// A parsed private key. Immutable once made, so copies share it across threads.
class PrivateKey {
 public:
  ssh_key_struct* get() const { return key_.get(); }

 private:
  friend Result<PrivateKey> ParsePrivateKey(std::string_view text, std::string_view passphrase);
  std::shared_ptr<ssh_key_struct> key_;
};

// Parses a PEM (PKCS#1, PKCS#8, SEC1, legacy encrypted) or OpenSSH private key.
// With an empty `passphrase` the key must be unencrypted; with a non-empty one it
// must be encrypted with it (an unencrypted key given a passphrase is refused, so a
// wrong setting is reported instead of silently ignored). Never prompts on a terminal.
// Failure texts: "ssh: no key found", "ssh: this private key is passphrase protected",
// "ssh: key is not password protected", "ssh: decryption failed: wrong passphrase or corrupt key".
Result<PrivateKey> ParsePrivateKey(std::string_view text, std::string_view passphrase);

struct AuthMethod {
  enum class Kind { kNone, kPassword, kPublicKey };
  Kind kind = Kind::kNone;
  std::string password;
  PrivateKey key;

  static AuthMethod None() { return {}; }
  static AuthMethod Password(std::string password) {
    AuthMethod m;
    m.kind = Kind::kPassword;
    m.password = std::move(password);
    return m;
  }
  static AuthMethod PublicKey(PrivateKey key) {
    AuthMethod m;
    m.kind = Kind::kPublicKey;
    m.key = std::move(key);
    return m;
  }
  // "password", "publickey" or "none": the SSH method name.
  std::string_view Name() const;
};

}  // namespace qel::sshclient
