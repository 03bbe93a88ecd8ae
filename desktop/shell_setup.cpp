// The setup step and the screen shield.
#include "shell_setup.h"

namespace korvala::desktop {

// Sets capture protection on the main window at start: setup_app asks the handle for the window,
// and when there is none, nothing is changed and setup still succeeds.
void apply_screen_shield(std::optional<platform::NativeWindowHandle> window, bool enabled) {
  if (!window) return;
  (void)platform::set_capture_protection(*window, enabled);
}

Expected<void, std::string> setup_app(AppHandle& app, const std::shared_ptr<AppSessionState>&,
                                      bool screen_shield_at_start) {
  apply_screen_shield(app.native_window(kMainWindow), screen_shield_at_start);
  return {};
}

}  // namespace korvala::desktop
