// The first PEM block of a text, and the legacy OpenSSL encryption of PEM blocks
// ("Proc-Type: 4,ENCRYPTED" / "DEK-Info: <cipher>,<iv hex>").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::keymanager {

struct PemBlock {
  std::string type;     // the word between the armour markers, e.g. "RSA PRIVATE KEY"
  std::string headers;  // "Name: value" lines, as written
  std::string bytes;    // the decoded body
};

// The first well-formed block; text before it is skipped. nullopt when none.
std::optional<PemBlock> FirstPemBlock(std::string_view text);

// The value of header `name` ("DEK-Info"), trimmed; nullopt when absent.
std::optional<std::string> PemHeader(const PemBlock& block, std::string_view name);

// Decrypts a block carrying "DEK-Info" with the passphrase: DES-CBC,
// DES-EDE3-CBC or AES-128/192/256-CBC, key from the OpenSSL MD5 derivation salted
// with the first 8 bytes of the IV. A wrong passphrase is usually caught by the
// padding check ("x509: decryption password incorrect") but not always.
Result<std::string> DecryptLegacyPemBlock(const PemBlock& block, std::string_view passphrase);

// Encrypts DER bytes the same way with AES-256-CBC and a fresh random IV, and
// returns the whole PEM text.
Result<std::string> EncodeEncryptedPemBlock(std::string_view type, std::string_view der,
                                            std::string_view passphrase);

// A PEM text with 64-character base64 lines and a final newline.
std::string EncodePemBlock(std::string_view type, std::string_view headers, std::string_view der);

}  // namespace qel::keymanager
