// Standard base64 (RFC 4648, "+/" alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::utils {

std::string Base64Encode(std::string_view data);

// Strict decoding; errors read like Go's: "illegal base64 data at input byte 4".
// Line feeds and carriage returns are skipped, as Go's decoder does.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace qel::utils
