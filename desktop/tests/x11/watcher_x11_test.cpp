// The session watcher over the real window questions on Xvfb with openbox: another
// program's window in front becomes auto-type's target, one of this process never does;
// in a Wayland session nothing is recorded, auto-type says why and no shortcut is taken.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "korvala/platform/display_session.h"
#include "korvala/platform/target_window.h"
#include "platform_adapters.h"
#include "session_watcher.h"
#include "shell/qt_shell_integration.h"
#include "vault_fixture.h"
#include "x11_test_support.h"

using namespace korvala;
using namespace korvala::desktop;

namespace {

// A top-level window that names this process as its owner, as the program's own do.
class OwnWindow {
 public:
  // Each window has its own connection, separate from the one the code under test uses to look at
  // it.
  OwnWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::string title = "Korvala";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, title.size(), title.data());
    // Publishes the owner's process id on the window; the first test checks that this id is read
    // back as its own.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // The first value is the flags word with only the input bit set, the second the input field
    // itself, set to true.
    const std::uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};  // takes the input focus
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(connection_, window_);
    // xcb only queues requests; without the flush the window might never be mapped, and waiting
    // for it to come to the front would fail.
    xcb_flush(connection_);
  }
  // Closing the connection also makes the X server destroy the window. A copy would disconnect the
  // same connection twice, hence the deleted copies.
  ~OwnWindow() { xcb_disconnect(connection_); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  platform::NativeWindowHandle window() const { return window_; }

 private:
  xcb_atom_t atom(const char* name) { return x11_test::intern_atom(connection_, name); }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

class WatcherX11 : public korvala::desktop::testing::VaultCommandTest {
 protected:
  // The recorded target lives outside the fixture and would carry over between tests, so it is
  // zeroed before and after each one.
  WatcherX11() { reset_target(); }
  // Cleaning up here rather than in the test body also covers a failed ASSERT, which leaves the
  // body early with WAYLAND_DISPLAY still set.
  ~WatcherX11() override {
    ::unsetenv("WAYLAND_DISPLAY");
    reset_target();
  }
  static void reset_target() {
    platform::last_target_hwnd().store(0);
    platform::last_target_pid().store(0);
  }
  // Asks for the window in front until the window manager has put it there.
  static bool to_front(platform::DesktopWindows& windows, platform::NativeWindowHandle window) {
    // Checks before asking, so a request made in one round is confirmed in a later one, and a
    // window already in front needs no request.
    return x11_test::eventually([&] {
      if (windows.get_foreground_window() == window) return true;
      windows.set_foreground_window(window);
      return false;
    });
  }
};

TEST_F(WatcherX11, AnotherProgramsWindowIsRecordedAndOneOfOursNever) {
  auto windows = platform::DesktopWindows::open();
  ASSERT_TRUE(windows);
  SessionWatcher watcher(app_, state_, platform_watcher_seams());

  x11_test::Probe other;
  ASSERT_TRUE(to_front(*windows, other.window()));
  // The tick is called by hand, so the result is there on the next line without waiting for a
  // timer.
  watcher.tick();
  EXPECT_EQ(platform::last_target_hwnd().load(), other.window());
  EXPECT_EQ(platform::last_target_pid().load(), static_cast<std::uint32_t>(other.pid()));

  OwnWindow own;
  ASSERT_TRUE(to_front(*windows, own.window()));
  // Makes sure the window really counts as this process's; otherwise the unchanged target below
  // would prove nothing about the own-process rule.
  ASSERT_EQ(windows->get_window_thread_process_id(own.window()),
            static_cast<std::uint32_t>(::getpid()));
  watcher.tick();
  // Recording the own window, or clearing the target, would both show here, since the value must
  // still be the probe's from the first tick.
  EXPECT_EQ(platform::last_target_hwnd().load(), other.window()) << "our own window in front";
  EXPECT_EQ(platform::last_target_pid().load(), static_cast<std::uint32_t>(other.pid()));
}

TEST_F(WatcherX11, AWaylandSessionRecordsNothingAndAutoTypeSaysWhy) {
  auto windows = platform::DesktopWindows::open();
  ASSERT_TRUE(windows);
  x11_test::Probe other;
  // The probe is in front before the session is turned into a Wayland one, so an empty record
  // cannot be blamed on a missing window.
  ASSERT_TRUE(to_front(*windows, other.window()));

  ASSERT_EQ(::setenv("WAYLAND_DISPLAY", "wayland-0", 1), 0);
  ASSERT_TRUE(platform::is_wayland_session());
  SessionWatcherSeams seams = platform_watcher_seams();
  // Checked before the seams are moved into the watcher.
  EXPECT_FALSE(seams.windows);
  SessionWatcher watcher(app_, state_, std::move(seams));
  watcher.tick();
  // Still the zero the fixture's constructor stored.
  EXPECT_EQ(platform::last_target_hwnd().load(), 0u);

  // Even a window recorded before is not handed out.
  platform::last_target_hwnd().store(other.window());
  // Window and process id are stored by hand because the tick left them at zero; the error then
  // comes from the session kind, not from an empty target.
  platform::last_target_pid().store(static_cast<std::uint32_t>(other.pid()));
  PlatformTargetWindows targets;
  auto target = targets.last_target_window();
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), platform::kAutoTypeUnavailableOnWayland);

  // The second argument is false here, as the session check above was true, and registration has
  // to report failure.
  QtShellIntegration integration(nullptr, !platform::is_wayland_session());
  EXPECT_FALSE(integration.register_quick_search_shortcut([](ShortcutState) {}));
}

}  // namespace
