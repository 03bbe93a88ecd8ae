// Ends the program on a broken invariant; the message names what broke, never a secret.
#include "korvala/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace korvala {

void invariant_failure(const char* what) noexcept {
  std::fputs("Korvala: broken invariant: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace korvala
