/*
 * Out-of-line parts of the error type: an error carrying errno with its strerror text, and the
 * abort that QEL_MUST reaches.
 */
#include "utils/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel {

Error Error::FromErrno(std::string_view context, int err) {
  Error e(std::string(context) + ": " + std::strerror(err));
  e.errno_ = err;
  return e;
}

namespace detail {
void MustFailed(const char* expr, const Error& error) {
  std::fprintf(stderr, "fatal: %s failed: %s\n", expr, error.message().c_str());
  std::abort();
}
}  // namespace detail

}  // namespace qel
