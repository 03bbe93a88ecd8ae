// Keeping a window out of screenshots and screen recordings.
#pragma once

#include <string>

#include "korvala/expected.h"
#include "korvala/platform/native_window.h"

namespace korvala::platform {

// X11 and Wayland offer no capture exclusion: switching it off succeeds, switching it
// on fails with kCaptureProtectionUnsupported.
inline constexpr const char* kCaptureProtectionUnsupported =
    "Screen-capture exclusion is not supported on this display server";
Expected<void, std::string> set_capture_protection(NativeWindowHandle window, bool excluded);

}  // namespace korvala::platform
