// A broken internal invariant ends the program at once, loudly, from one place.
#pragma once

namespace korvala {

[[noreturn]] void invariant_failure(const char* what) noexcept;

inline void check(bool condition, const char* what) noexcept {
  if (!condition) invariant_failure(what);
}

}  // namespace korvala
