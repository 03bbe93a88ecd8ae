// The platform's window handle as the rest of the program carries it (an X window id
// on Linux).
#pragma once

#include <cstdint>

namespace korvala::platform {

using NativeWindowHandle = std::uintptr_t;

}  // namespace korvala::platform
