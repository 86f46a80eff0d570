// Cryptographic randomness and identifiers.
#pragma once

#include <cstdint>
#include <string>

namespace qel::utils {

// `n` bytes from the kernel's CSPRNG. Aborts only if the kernel cannot supply
// randomness at all, which no caller could recover from.
std::string RandomBytes(size_t n);

// A uniform integer in [0, bound) without modulo bias; bound > 0.
uint64_t RandomBelow(uint64_t bound);

// A random (version 4) UUID in lower-case text form.
std::string NewUUID();

}  // namespace qel::utils
