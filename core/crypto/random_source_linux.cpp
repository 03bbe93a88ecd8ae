// The OS random generator on Linux: getrandom(2) from the urandom pool, blocking only
// until the pool is first initialised.
#include <sys/random.h>

#include <cerrno>

#include "random_source.h"

namespace korvala::crypto_detail {

bool os_random_fill(std::uint8_t* out, std::size_t count) noexcept {
  std::size_t filled = 0;
  while (filled < count) {
    // Large requests come back short, and a signal can interrupt the wait.
    ssize_t got = ::getrandom(out + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace korvala::crypto_detail
