// The display server checks, from the session's environment.
#include <cstdlib>
#include <string_view>

#include "korvala/platform/display_session.h"

namespace korvala::platform {

namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return set_and_not_empty("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland");
}

void select_x11_qt_platform() {
  if (!set_and_not_empty("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace korvala::platform
