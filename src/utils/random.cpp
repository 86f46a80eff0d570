/*
 * Draws bytes from getrandom, builds unbiased bounded integers by rejection, and makes random
 * UUIDs through libuuid.
 */
#include "utils/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <uuid/uuid.h>

namespace qel::utils {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is called until all n are filled.
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: getrandom: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

uint64_t RandomBelow(uint64_t bound) {
  // Reject the top sliver of the range that would make some results likelier.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    uint64_t v;
    auto bytes = RandomBytes(sizeof v);
    std::memcpy(&v, bytes.data(), sizeof v);
    if (v < limit) return v % bound;
  }
}

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace qel::utils
