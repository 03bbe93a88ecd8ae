// The program's real services for the clipboard, typing, the target window and the
// session watcher's window source, over the platform layer.
#pragma once

#include "concealed_clipboard.h"
#include "korvala/platform/target_window.h"
#include "session_watcher.h"
#include "typing_services.h"

namespace korvala::desktop {

class PlatformClipboard : public ClipboardAccess {
 public:
  Expected<std::uint64_t, std::string> copy_concealed(std::string_view text) override;
  void clear_if_current(std::uint64_t generation) override;
};

class PlatformKeyboard : public KeyboardInput {
 public:
  Expected<void, std::string> type_unicode_text(std::string_view text) override;
  Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key) override;
  void pause(std::chrono::milliseconds duration) override;
};

// Opens an X connection of its own for each command's questions.
class PlatformTargetWindows : public TargetWindows {
 public:
  Expected<std::optional<RecordedTarget>, std::string> last_target_window() override;
  bool is_window(platform::NativeWindowHandle window) override;
  std::uint32_t window_process_id(platform::NativeWindowHandle window) override;
  void set_foreground_window(platform::NativeWindowHandle window) override;
  platform::NativeWindowHandle foreground_window() override;
  std::uint32_t own_process_id() override;

 private:
  platform::DesktopWindows* windows();
  std::unique_ptr<platform::DesktopWindows> windows_;
};

// The watcher's seams in the program: its own X connection (none in a Wayland session or
// without a display), the process id, the clock and the target atomics.
SessionWatcherSeams platform_watcher_seams();

}  // namespace korvala::desktop
