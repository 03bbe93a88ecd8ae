// What auto-type asks of the desktop: keys into the window in front, and the window it
// types into. The program hands in the X11 ones, tests fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvala/expected.h"
#include "korvala/platform/capture_protection.h"

namespace korvala::desktop {

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;
  virtual Expected<void, std::string> type_unicode_text(std::string_view text) = 0;
  // Tab (0x09) or Return (0x0D).
  virtual Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key) = 0;
  // A real sleep of the calling thread: no events run meanwhile, so no lock or wipe
  // lands in the middle of a password.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

struct RecordedTarget {
  platform::NativeWindowHandle hwnd = 0;
  std::uint32_t pid = 0;
  std::string title{};  // as the window gave it when it was looked up
};

class TargetWindows {
 public:
  virtual ~TargetWindows() = default;
  // The last window of another program that was in front, also when it has closed since
  // (none when none was); an error text where no target can be trusted (a Wayland session).
  virtual Expected<std::optional<RecordedTarget>, std::string> last_target_window() = 0;
  virtual bool is_window(platform::NativeWindowHandle window) = 0;
  // 0 when the window names no process or is gone.
  virtual std::uint32_t window_process_id(platform::NativeWindowHandle window) = 0;
  // Restores and asks for the window to be made active; the answer comes later.
  virtual void set_foreground_window(platform::NativeWindowHandle window) = 0;
  // 0 when nothing is in front.
  virtual platform::NativeWindowHandle foreground_window() = 0;
  virtual std::uint32_t own_process_id() = 0;
};

}  // namespace korvala::desktop
