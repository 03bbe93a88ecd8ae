// The session watcher: four times a second it notes the window of another program that
// is in front (auto-type's target); every eighth tick it locks an idle vault.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_handle.h"
#include "korvala/platform/capture_protection.h"
#include "session_state.h"

namespace korvala::desktop {

inline constexpr std::chrono::milliseconds kWatcherTick{250};
inline constexpr std::uint64_t kTicksPerLockCheck = 8;

// The window questions the watcher asks; the program's answer them over an X connection
// of the watcher's own.
class WatchedWindows {
 public:
  virtual ~WatchedWindows() = default;
  virtual platform::NativeWindowHandle foreground_window() = 0;  // 0: none
  virtual std::uint32_t window_process_id(platform::NativeWindowHandle window) = 0;
  // Nothing when the title cannot be read.
  virtual std::optional<std::string> window_text(platform::NativeWindowHandle window) = 0;
};

struct SessionWatcherSeams {
  // None records no target (no display, or a Wayland session where X sees only part of
  // the desktop and a recorded window may not be the one the user chose).
  std::unique_ptr<WatchedWindows> windows;
  std::uint32_t own_pid = 0;
  std::function<std::uint64_t()> now = &now_unix_secs;
  // Stores the window, then its process, where auto-type looks them up.
  std::function<void(platform::NativeWindowHandle, std::uint32_t)> record_target;
};

// Idle for at least the minutes; 0 minutes never, a product past 64 bits never, and a
// clock behind the last activity counts no idle time.
bool auto_lock_due(std::uint64_t minutes, std::uint64_t now, std::uint64_t last_activity);

class SessionWatcher {
 public:
  SessionWatcher(AppHandle& app, std::shared_ptr<AppSessionState> state, SessionWatcherSeams seams);
  // One tick without its sleep.
  void tick();

 private:
  void record_foreground();
  void check_auto_lock();

  AppHandle& app_;
  std::shared_ptr<AppSessionState> state_;
  SessionWatcherSeams seams_;
  std::uint64_t ticks_ = 0;
};

// Never returns: a tick every 250 ms for the life of the process.
[[noreturn]] void run_session_watcher(AppHandle& app, std::shared_ptr<AppSessionState> state,
                                      SessionWatcherSeams seams);

}  // namespace korvala::desktop
