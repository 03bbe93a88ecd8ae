// Capture exclusion on Linux: neither X11 nor Wayland lets a client keep its window
// out of screenshots, so only switching it off can succeed.
#include "korvala/platform/capture_protection.h"

namespace korvala::platform {

Expected<void, std::string> set_capture_protection(NativeWindowHandle, bool excluded) {
  if (excluded) return unexpected(std::string(kCaptureProtectionUnsupported));
  return {};
}

}  // namespace korvala::platform
