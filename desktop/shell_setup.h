// The shell's setup step, the tray menu, the tray icon and the quick-search shortcut
// handlers, and the screen shield. Qt-free: the tray and the shortcut sit behind
// ShellIntegration, which the Qt shell implements.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "korvala/expected.h"
#include "korvala/platform/capture_protection.h"
#include "session_state.h"

namespace korvala::desktop {

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::array<TrayMenuItem, 4> kTrayMenuItems = {{
    {"open", "Open Korvala"},
    {"quick", "Quick Search & Auto-Type (Ctrl+Shift+\\)"},
    {"lock", "Lock Vault Now"},
    {"quit", "Quit Korvala"},
}};
inline constexpr std::string_view kTrayTooltip = "Korvala \u2014 Zero-Server Hardware Vault";
inline constexpr std::string_view kFocusQuickSearchEvent = "focus-quick-search";

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

enum class ShortcutState { Pressed, Released };

// What setup asks of the shell around it; faked in tests.
class ShellIntegration {
 public:
  virtual ~ShellIntegration() = default;
  // Ctrl+Shift+Backslash from any program; false when it could not be had.
  virtual bool register_quick_search_shortcut(std::function<void(ShortcutState)> handler) = 0;
  // The tray icon with kTrayMenuItems, the tooltip and the application's window icon.
  virtual Expected<void, std::string> create_tray(
      std::function<void(std::string_view id)> on_menu,
      std::function<void(const TrayIconEvent&)> on_icon) = 0;
  // A detached thread running the session watcher; false when none could be started.
  virtual bool start_session_watcher(AppHandle& app, std::shared_ptr<AppSessionState> state) = 0;
};

// Turns a window's exclusion from screen capture on or off; nothing is reported (no
// window, or a display server that cannot exclude it, changes nothing).
void apply_screen_shield(std::optional<platform::NativeWindowHandle> window, bool enabled);

void on_tray_menu_event(AppHandle& app, AppSessionState& state, std::string_view id);
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);
void on_quick_search_shortcut(AppHandle& app, ShortcutState state);

// Runs on the main thread once the main window exists: the screen shield, the shortcut,
// the tray and the session watcher. Fails only when the tray cannot be built; a watcher
// that cannot be started ends the program.
Expected<void, std::string> setup_app(AppHandle& app, const std::shared_ptr<AppSessionState>& state,
                                      bool screen_shield_at_start, ShellIntegration& shell);

}  // namespace korvala::desktop
