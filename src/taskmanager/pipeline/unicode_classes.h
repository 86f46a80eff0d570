// Character classes of the pipeline language. Identifiers and numbers are not
// limited to ASCII: a Chinese argument name or a full-width digit is read the
// same way as its Latin counterpart.
#pragma once

#include <cstdint>

namespace qel::taskmanager::pipeline {

// A letter of any script (Unicode categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(uint32_t code);

// A decimal digit of any script (Unicode category Nd).
bool IsDecimalDigit(uint32_t code);

}  // namespace qel::taskmanager::pipeline
