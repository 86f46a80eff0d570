// Reading pasted key texts for ImportKey: finding the key's type, its public key
// text and the private key itself (with a passphrase when it is encrypted).
//
// Forms read: PKCS#1 "RSA PRIVATE KEY", SEC1 "EC PRIVATE KEY", PKCS#8 "PRIVATE
// KEY", legacy-encrypted PKCS#1/SEC1 ("DEK-Info"), unencrypted OpenSSH keys,
// X.509 "PUBLIC KEY" and "CERTIFICATE" blocks, and authorized-keys lines.
#pragma once

#include <string>
#include <string_view>

#include "keymanager/openssl_util.h"
#include "utils/error.h"

namespace qel::keymanager {

// The type ImportKey asks detection for (besides the empty text): the page's label.
inline constexpr std::string_view kDetectKeyTypeLabel = "API密钥";

// "RSA", "ECC" or "Unknown".
std::string DetectKeyType(std::string_view text);

// The public key text used for the key's public fingerprint: a "PUBLIC KEY" PEM
// block derived from a private key or certificate, or the text itself for other
// forms. `type` is "RSA" or "ECC".
Result<std::string> ExtractPublicKey(std::string_view text, std::string_view type);

// The private key of an unencrypted text. A null key (no failure) means the block
// holds something else (PKCS#8 of another kind, an OpenSSH key).
Result<PkeyPtr> ParsePrivateKey(std::string_view text, std::string_view type);

// The private key of a legacy-encrypted PEM block, decrypted with `passphrase`.
Result<PkeyPtr> ParsePrivateKeyWithPassword(std::string_view text, std::string_view type,
                                            std::string_view passphrase);

}  // namespace qel::keymanager
