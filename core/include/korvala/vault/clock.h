// The replaceable clock behind now_unix_millis, so tests fix "now" instead of waiting.
#pragma once

#include <functional>

namespace korvala::test_seams {

// From now on now_unix_millis returns what `clock` returns, unchanged; an empty function
// restores the system clock.
void set_clock(std::function<double()> clock);

}  // namespace korvala::test_seams
