// bcrypt password hashes ("$2a$10$..."), through libxcrypt.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::usermanager {

// bcrypt reads at most 72 bytes; longer passwords are refused rather than cut,
// so two passwords that share their first 72 bytes never hash alike.
inline constexpr size_t kBcryptMaxPasswordBytes = 72;
inline constexpr int kBcryptDefaultCost = 10;

// A "$2a$" hash with a fresh random salt. Fails with "bcrypt: password length
// exceeds 72 bytes" for longer passwords and refuses NUL bytes (the C interface
// would end the password there).
Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// True when `password` matches `hash`.
bool BcryptMatches(std::string_view hash, std::string_view password);

}  // namespace qel::usermanager
