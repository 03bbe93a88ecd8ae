// The window auto-type types into: the last window of another program that was in
// front, and the window questions the watcher and auto-type ask about it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvala/platform/native_window.h"

namespace korvala::platform {

// Written by the session watcher (the window first, then its process), read by
// last_target_window; both 0 until a window has been recorded.
std::atomic<NativeWindowHandle>& last_target_hwnd();
std::atomic<std::uint32_t>& last_target_pid();

struct TargetWindow {
  std::string title;  // as the window gives it, cut at 511 UTF-16 units
  NativeWindowHandle hwnd = 0;
  std::uint32_t pid = 0;
};

// Nothing when no window was recorded, when it has closed, or when there is no display.
std::optional<TargetWindow> last_target_window();

// What auto-type answers at the target lookup in a Wayland session, where X sees only
// XWayland windows and a recorded target may not be the window the user chose.
inline constexpr const char* kAutoTypeUnavailableOnWayland =
    "Auto-type is not available in a Wayland session.";

// The window questions over one X connection of their own; one per thread (the watcher
// keeps one for its life, a command opens one for its call).
class DesktopWindows {
 public:
  // Nothing when there is no X display.
  static std::unique_ptr<DesktopWindows> open();
  virtual ~DesktopWindows() = default;

  // The window manager's active window; without one, the top-level window holding the
  // input focus. 0 when nothing is in front.
  virtual NativeWindowHandle get_foreground_window() = 0;
  // The window's _NET_WM_PID; 0 when it has none or is gone.
  virtual std::uint32_t get_window_thread_process_id(NativeWindowHandle window) = 0;
  // _NET_WM_NAME, else WM_NAME, decoded lossily and cut at 511 UTF-16 units (a pair cut
  // in two becomes U+FFFD); empty when it has none, nothing when it cannot be read.
  virtual std::optional<std::string> get_window_text(NativeWindowHandle window) = 0;
  virtual bool is_window(NativeWindowHandle window) = 0;
  // Restores an iconified window and asks for it to be made active; the answer comes
  // later, so callers look at the foreground window again after a pause.
  virtual bool set_foreground_window(NativeWindowHandle window) = 0;
};

}  // namespace korvala::platform
