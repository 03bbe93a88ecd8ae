// The real clipboard, keyboard and window services over the platform layer.
#include "platform_adapters.h"

#include <unistd.h>

#include <thread>

#include "korvala/platform/clipboard.h"
#include "korvala/platform/display_session.h"
#include "korvala/platform/keyboard_input.h"

namespace korvala::desktop {

// On success the number identifies this copy. The caller keeps it and passes it to
// clear_if_current when the time is up.
Expected<std::uint64_t, std::string> PlatformClipboard::copy_concealed(std::string_view text) {
  return platform::copy_concealed_to_clipboard(text);
}

// Gives no result, so the caller cannot tell whether the clipboard was cleared or already held
// something newer.
void PlatformClipboard::clear_if_current(std::uint64_t generation) {
  platform::clear_clipboard_if_current(generation);
}

Expected<void, std::string> PlatformKeyboard::type_unicode_text(std::string_view text) {
  return platform::type_unicode_text(text);
}

Expected<void, std::string> PlatformKeyboard::press_virtual_key(std::uint16_t virtual_key) {
  return platform::press_virtual_key(virtual_key);
}

// Blocks the calling thread for the whole time; a zero or negative duration returns at once.
void PlatformKeyboard::pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

// Connects on first use and keeps the connection for the life of the object. A failed attempt
// leaves the pointer null, so the next call tries again, and each caller has to handle null.
// Nothing locks here, so calls on one object must not overlap.
platform::DesktopWindows* PlatformTargetWindows::windows() {
  if (!windows_) windows_ = platform::DesktopWindows::open();
  return windows_.get();
}

// Has three outcomes: an error in a Wayland session, a recorded target, or an empty optional when
// no target was ever recorded.
Expected<std::optional<RecordedTarget>, std::string> PlatformTargetWindows::last_target_window() {
  if (platform::is_wayland_session()) {
    return unexpected(std::string(platform::kAutoTypeUnavailableOnWayland));
  }
  if (std::optional<platform::TargetWindow> target = platform::last_target_window()) {
    return std::optional<RecordedTarget>(
        RecordedTarget{target->hwnd, target->pid, std::move(target->title)});
  }
  // A remembered window that has closed since is still answered: the command then says it
  // closed, instead of asking the user to click into a window they already chose.
  const platform::NativeWindowHandle window = platform::last_target_hwnd().load();
  // Window and process id are two separate atomics, written by record_target in
  // platform_watcher_seams. If either is still zero there is no usable target.
  const std::uint32_t pid = platform::last_target_pid().load();
  if (window == 0 || pid == 0) return std::optional<RecordedTarget>();
  // The title stays empty, as only the window and the process id were remembered.
  return std::optional<RecordedTarget>(RecordedTarget{window, pid, {}});
}

// Without a display connection no window counts as existing.
bool PlatformTargetWindows::is_window(platform::NativeWindowHandle window) {
  platform::DesktopWindows* desktop = windows();
  return desktop && desktop->is_window(window);
}

// Zero stands for no known process when there is no connection.
std::uint32_t PlatformTargetWindows::window_process_id(platform::NativeWindowHandle window) {
  platform::DesktopWindows* desktop = windows();
  return desktop ? desktop->get_window_thread_process_id(window) : 0;
}

// The outcome is dropped, so a caller that needs to know whether the switch worked has to ask
// foreground_window afterwards.
void PlatformTargetWindows::set_foreground_window(platform::NativeWindowHandle window) {
  if (platform::DesktopWindows* desktop = windows()) (void)desktop->set_foreground_window(window);
}

platform::NativeWindowHandle PlatformTargetWindows::foreground_window() {
  platform::DesktopWindows* desktop = windows();
  return desktop ? desktop->get_foreground_window() : 0;
}

std::uint32_t PlatformTargetWindows::own_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

namespace {

// Owns its connection, separate from the one in PlatformTargetWindows. The methods use the pointer
// unchecked, so it must be built with an open connection, as platform_watcher_seams does.
class PlatformWatchedWindows : public WatchedWindows {
 public:
  explicit PlatformWatchedWindows(std::unique_ptr<platform::DesktopWindows> windows)
      : windows_(std::move(windows)) {}
  platform::NativeWindowHandle foreground_window() override {
    return windows_->get_foreground_window();
  }
  std::uint32_t window_process_id(platform::NativeWindowHandle window) override {
    return windows_->get_window_thread_process_id(window);
  }
  std::optional<std::string> window_text(platform::NativeWindowHandle window) override {
    return windows_->get_window_text(window);
  }

 private:
  std::unique_ptr<platform::DesktopWindows> windows_;
};

}  // namespace

SessionWatcherSeams platform_watcher_seams() {
  SessionWatcherSeams seams;
  seams.own_pid = static_cast<std::uint32_t>(::getpid());
  // Captures nothing, so it can be called for as long as the seams are kept. It stores the window
  // first and then the process id, into the same atomics that last_target_window reads.
  seams.record_target = [](platform::NativeWindowHandle window, std::uint32_t pid) {
    platform::last_target_hwnd().exchange(window);
    platform::last_target_pid().exchange(pid);
  };
  // In a Wayland session, or when no connection opens, seams.windows stays null while the other
  // seams are still filled in. Whoever uses the seams must expect that.
  if (!platform::is_wayland_session()) {
    if (auto windows = platform::DesktopWindows::open()) {
      seams.windows = std::make_unique<PlatformWatchedWindows>(std::move(windows));
    }
  }
  return seams;
}

}  // namespace korvala::desktop
