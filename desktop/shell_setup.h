// The shell's setup step and the screen shield.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_handle.h"
#include "korvala/expected.h"
#include "korvala/platform/capture_protection.h"
#include "session_state.h"

namespace korvala::desktop {

// Turns a window's exclusion from screen capture on or off; nothing is reported (no
// window, or a display server that cannot exclude it, changes nothing).
void apply_screen_shield(std::optional<platform::NativeWindowHandle> window, bool enabled);

// Runs on the main thread once the main window exists: applies the start-up screen
// shield to it.
Expected<void, std::string> setup_app(AppHandle& app, const std::shared_ptr<AppSessionState>& state,
                                      bool screen_shield_at_start);

}  // namespace korvala::desktop
