#include "sshclient/auth.h"

#include <libssh/libssh.h>

#include <string>

namespace qel::sshclient {
namespace {

struct PromptProbe {
  const char* passphrase = nullptr;
  bool asked = false;
};

// libssh asks through this callback only when the key is encrypted. Without it,
// OpenSSL would fall back to prompting on the controlling terminal.
int AnswerPassphrase(const char* /*prompt*/, char* buf, size_t len, int /*echo*/, int /*verify*/,
                     void* userdata) {
  auto* probe = static_cast<PromptProbe*>(userdata);
  probe->asked = true;
  if (probe->passphrase == nullptr) return -1;
  std::string_view pass(probe->passphrase);
  if (pass.size() + 1 > len) return -1;
  pass.copy(buf, pass.size());
  buf[pass.size()] = '\0';
  return 0;
}

// One import attempt; nullptr on failure. `probe.asked` tells whether a passphrase was needed.
ssh_key Import(const std::string& text, PromptProbe& probe) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, AnswerPassphrase, &probe, &key) != SSH_OK) {
    return nullptr;
  }
  return key;
}

}  // namespace

Result<PrivateKey> ParsePrivateKey(std::string_view text, std::string_view passphrase) {
  const std::string pem(text);
  PromptProbe plain;
  ssh_key key = Import(pem, plain);
  if (key != nullptr) {
    if (!passphrase.empty()) {
      ssh_key_free(key);
      return Fail("ssh: key is not password protected");
    }
  } else if (!plain.asked) {
    return Fail("ssh: no key found");
  } else if (passphrase.empty()) {
    return Fail("ssh: this private key is passphrase protected");
  } else {
    const std::string pass(passphrase);
    PromptProbe with_pass{pass.c_str(), false};
    key = Import(pem, with_pass);
    if (key == nullptr) return Fail("ssh: decryption failed: wrong passphrase or corrupt key");
  }
  PrivateKey out;
  out.key_ = std::shared_ptr<ssh_key_struct>(key, ssh_key_free);
  return out;
}

std::string_view AuthMethod::Name() const {
  switch (kind) {
    case Kind::kPassword:
      return "password";
    case Kind::kPublicKey:
      return "publickey";
    case Kind::kNone:
      break;
  }
  return "none";
}

}  // namespace qel::sshclient
