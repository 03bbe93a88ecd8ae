// Which display server the program runs under. The window and keyboard services speak
// X11 only, so the program asks Qt for its X11 backend and knows when X sees only part
// of the desktop.
#pragma once

namespace korvala::platform {

// True when WAYLAND_DISPLAY is set (not empty) or XDG_SESSION_TYPE is "wayland": X then
// sees only XWayland windows, so the foreground window it reports may not be the one the
// user works in.
bool is_wayland_session();

// Before the application object exists: QT_QPA_PLATFORM=xcb, unless the user has set
// QT_QPA_PLATFORM (not empty); Qt would otherwise pick an installed Wayland backend.
void select_x11_qt_platform();

}  // namespace korvala::platform
