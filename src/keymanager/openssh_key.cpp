/*
 * Parses the binary body of an unencrypted OpenSSH private key file. It reads the header fields
 * and the single public blob, then the private section, whose key type decides which fields
 * follow. For RSA and ECDSA keys the public key is rebuilt, and ed25519 keys only have their sizes
 * checked. Any short or missing field gives the same malformed-format error.
 */
#include "keymanager/openssh_key.h"

#include "keymanager/ssh_public_key.h"
#include "keymanager/ssh_wire.h"

namespace qel::keymanager {
namespace {

// The magic string includes its terminating NUL byte, which makes it 15 bytes long.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

Error Malformed() { return Error::Msg("ssh: invalid openssh private key format"); }

}  // namespace

Result<OpenSSHPrivateKey> ParseOpenSSHPrivateKey(std::string_view body) {
  if (!body.starts_with(kMagic)) return Fail("ssh: invalid openssh private key format");
  WireReader r(body.substr(kMagic.size()));
  auto cipher = r.String();
  auto kdf = r.String();
  auto kdf_options = r.String();
  // The number of keys in the file; only files holding exactly one key are read.
  auto count = r.Uint32();
  if (!cipher || !kdf || !kdf_options || !count) return Fail(Malformed());
  if (*cipher != "none" || *kdf != "none") return Fail("ssh: this private key is passphrase protected");
  if (*count != 1) return Fail("ssh: multi-key files are not supported");
  auto public_blob = r.String();
  auto private_section = r.String();
  if (!public_blob || !private_section) return Fail(Malformed());

  WireReader p(*private_section);
  auto check1 = p.Uint32();
  auto check2 = p.Uint32();
  if (!check1 || !check2) return Fail(Malformed());
  // The two check integers must be equal. In an unencrypted file a difference means the private
  // section is corrupt.
  if (*check1 != *check2) return Fail("ssh: checkint mismatch");
  auto type = p.String();
  if (!type) return Fail(Malformed());

  OpenSSHPrivateKey key;
  if (*type == "ssh-rsa") {
    // The private fields follow the OpenSSH order: n, e, d, iqmp, p, q. Only e and n are used to
    // build the public key.
    auto n = p.String(), e = p.String(), d = p.String(), iqmp = p.String(), pr = p.String(), q = p.String();
    if (!n || !e || !d || !iqmp || !pr || !q) return Fail(Malformed());
    key.kind = "*rsa.PrivateKey";
    key.public_key = QEL_TRY(RSAPublicKey(*e, *n));
  } else if (type->starts_with("ecdsa-sha2-")) {
    auto curve = p.String(), point = p.String(), d = p.String();
    if (!curve || !point || !d) return Fail(Malformed());
    // The type name must be the curve name with the prefix, as in "ecdsa-sha2-nistp256" with curve
    // "nistp256".
    if (*type != "ecdsa-sha2-" + std::string(*curve)) return Fail("ssh: key type and curve do not match");
    key.kind = "*ecdsa.PrivateKey";
    key.public_key = QEL_TRY(ECDSAPublicKey(*curve, *point));
  } else if (*type == "ssh-ed25519") {
    auto pub = p.String(), priv = p.String();
    // An ed25519 key needs a 32-byte public part and a 64-byte private part. public_key stays null
    // for this kind.
    if (!pub || !priv || pub->size() != 32 || priv->size() != 64) return Fail(Malformed());
    key.kind = "*ed25519.PrivateKey";
  } else {
    return Fail("ssh: unhandled key type");
  }
  return key;
}

}  // namespace qel::keymanager
