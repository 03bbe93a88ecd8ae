// Telling a Wayland session from the environment, and asking Qt for its X11 backend.
#include "korvala/platform/display_session.h"

#include <gtest/gtest.h>

#include <optional>

#include "env_guard.h"

namespace {

using korvala::platform::is_wayland_session;
using korvala::platform::select_x11_qt_platform;

TEST(DisplaySession, WaylandIsTheDisplayVariableOrTheSessionType) {
  struct Case {
    std::optional<std::string> wayland_display;
    std::optional<std::string> session_type;
    bool wayland;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"wayland-0", std::nullopt, true},
      {"", std::nullopt, false},           {std::nullopt, "wayland", true},
      {std::nullopt, "x11", false},        {"", "tty", false},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.set("WAYLAND_DISPLAY", c.wayland_display);
    env.set("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(is_wayland_session(), c.wayland)
        << c.wayland_display.value_or("-") << " " << c.session_type.value_or("-");
  }
}

TEST(DisplaySession, TheX11BackendUnlessTheUserChoseOne) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  for (const Case& c :
       {Case{std::nullopt, "xcb"}, Case{"", "xcb"}, Case{"offscreen", "offscreen"}}) {
    EnvGuard env;
    env.set("QT_QPA_PLATFORM", c.before);
    select_x11_qt_platform();
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), c.after.c_str());
  }
}

}  // namespace
