// The replaceable clock behind now_unix_millis, so tests fix "now" instead of waiting.
#pragma once

#include <functional>

namespace korvala::test_seams {

// Milliseconds since 1970-01-01 UTC that now_unix_millis returns from now on (cut to
// whole milliseconds like the system clock); an empty function restores the system clock.
void set_clock(std::function<double()> clock);

}  // namespace korvala::test_seams
