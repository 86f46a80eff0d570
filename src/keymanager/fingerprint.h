// Fingerprints of key texts: standard base64 of the SHA-256 digest of the text's
// bytes (44 characters, no prefix). Used for public and private key texts alike.
#pragma once

#include <string>
#include <string_view>

namespace qel::keymanager {

std::string CalculateFingerprint(std::string_view text);

}  // namespace qel::keymanager
