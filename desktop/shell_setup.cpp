// The setup step, the tray and shortcut handlers, and the screen shield.
#include "shell_setup.h"

#include <cstdlib>

namespace korvala::desktop {

namespace {

// Tray and shortcut input ends in one of three actions: showing the main window, locking the
// session or leaving the program. setup_app connects these handlers to the shell and captures the
// application by reference, so it must outlive them. The session state is shared with the tray
// menu handler and the session watcher.
void show_main_window(AppHandle& app) { (void)app.show_and_focus(kMainWindow); }

void show_main_and_focus_quick_search(AppHandle& app) {
  // The page is told to focus its search only when its window could be shown.
  if (app.show_and_focus(kMainWindow)) app.emit_event(kFocusQuickSearchEvent, "null");
}

}  // namespace

void apply_screen_shield(std::optional<platform::NativeWindowHandle> window, bool enabled) {
  if (!window) return;
  (void)platform::set_capture_protection(*window, enabled);
}

void on_tray_menu_event(AppHandle& app, AppSessionState& state, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quick") {
    show_main_and_focus_quick_search(app);
  } else if (id == "lock") {
    lock_vault_session(app, state);
  } else if (id == "quit") {
    // The session is locked before the exit is asked for, so quitting takes the same path as
    // "lock".
    lock_vault_session(app, state);
    app.exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // Acting on the left button's release alone makes one press and release open the window once.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up) {
    show_main_window(app);
  }
}

void on_quick_search_shortcut(AppHandle& app, ShortcutState state) {
  // The release is ignored, so one keystroke does not act twice.
  if (state == ShortcutState::Pressed) show_main_and_focus_quick_search(app);
}

Expected<void, std::string> setup_app(AppHandle& app, const std::shared_ptr<AppSessionState>& state,
                                      bool screen_shield_at_start, ShellIntegration& shell) {
  apply_screen_shield(app.native_window(kMainWindow), screen_shield_at_start);
  // Another program holding the combination leaves the program without the shortcut.
  (void)shell.register_quick_search_shortcut(
      [&app](ShortcutState pressed) { on_quick_search_shortcut(app, pressed); });
  // The handlers hold the state: the tray lives as long as the application.
  KORVALA_TRY_VOID(
      shell.create_tray([&app, state](std::string_view id) { on_tray_menu_event(app, *state, id); },
                        [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); }));
  if (!shell.start_session_watcher(app, state)) std::abort();
  return {};
}

}  // namespace korvala::desktop
