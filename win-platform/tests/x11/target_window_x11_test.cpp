// The target window over X: titles as a 512-unit buffer reads them, process ids, closed
// and iconified windows, with openbox and with no window manager at all.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

#include "korvala/platform/keyboard_input.h"
#include "korvala/platform/target_window.h"
#include "x11_test_support.h"

namespace {

using namespace korvala::platform;
using x11_test::eventually;
using x11_test::Probe;

// Checks window lookup and focus changes against real windows owned by Probe processes. The last
// target is a handle and a process id in shared state: this helper stores both, and
// last_target_window then reads them, so a test must record its own probe before asking. Focus
// changes travel through the X server and perhaps a window manager, so the tests poll with
// eventually where the result may arrive late.
void record(const Probe& probe, std::uint32_t pid) {
  last_target_hwnd().store(probe.window());
  last_target_pid().store(pid);
}

// Asks the server over a connection of its own, independent of DesktopWindows. A window that no
// longer exists gives no reply and counts as not viewable.
bool viewable(NativeWindowHandle window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  auto* reply = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)),
      nullptr);
  const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  // The caller owns an xcb reply and must free it; a null one is harmless here.
  std::free(reply);
  xcb_disconnect(connection);
  return result;
}

TEST(X11Windows, TitlesAreReadAsA512UnitBufferHoldsThem) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const std::string emoji = "\xf0\x9f\x98\x80";
  // One of the 512 UTF-16 units goes to the terminator, leaving 511. An emoji takes two: 509 + 2 =
  // 511 fits whole, but 510 + 2 = 512 loses its second half, and the lone first half reads as
  // U+FFFD.
  const std::vector<Case> cases = {
      {std::string(600, 'x'), std::string(511, 'x')},
      {std::string(510, 'a') + emoji,
       std::string(510, 'a') + "\xef\xbf\xbd"},  // the pair cut in two
      {std::string(509, 'a') + emoji, std::string(509, 'a') + emoji},
      {"   ", "   "},
      {"Ti\xc3\xaau \xc4\x91\xe1\xbb\x81 " + emoji, "Ti\xc3\xaau \xc4\x91\xe1\xbb\x81 " + emoji},
  };
  for (const Case& c : cases) {
    Probe probe({"--title", c.title});
    record(probe, static_cast<std::uint32_t>(probe.pid()));
    auto target = last_target_window();
    ASSERT_TRUE(target) << c.title;
    EXPECT_EQ(target->title, c.expected);
    EXPECT_EQ(target->hwnd, probe.window());
    EXPECT_EQ(target->pid, static_cast<std::uint32_t>(probe.pid()));
  }
}

TEST(X11Windows, ProcessIdsComeFromTheWindowAndClosedWindowsAreGone) {
  auto windows = DesktopWindows::open();
  ASSERT_TRUE(windows);
  Probe with_pid;
  Probe without_pid({"--no-pid"});
  EXPECT_EQ(windows->get_window_thread_process_id(with_pid.window()),
            static_cast<std::uint32_t>(with_pid.pid()));
  // A window that does not publish its process id reads as 0.
  EXPECT_EQ(windows->get_window_thread_process_id(without_pid.window()), 0u);

  record(with_pid, static_cast<std::uint32_t>(with_pid.pid()));
  ASSERT_TRUE(last_target_window());
  with_pid.quit();
  // The probe object still holds the old handle, so these calls ask about a window that is gone.
  EXPECT_FALSE(windows->is_window(with_pid.window()));
  EXPECT_FALSE(windows->get_window_text(with_pid.window()));
  EXPECT_EQ(windows->get_window_thread_process_id(with_pid.window()), 0u);
  EXPECT_FALSE(last_target_window());

  last_target_hwnd().store(0);
  EXPECT_FALSE(last_target_window());
  // The window is still open, but a recorded process id of 0 gives no target.
  record(without_pid, 0);  // a window never recorded with a process
  EXPECT_FALSE(last_target_window());
}

TEST(X11Windows, AnIconifiedWindowIsBroughtToTheFront) {
  auto windows = DesktopWindows::open();
  ASSERT_TRUE(windows);
  // A new window normally takes the front itself; asking again only steadies the start.
  auto to_front = [&](const Probe& probe) {
    return eventually([&] {
      if (windows->get_foreground_window() == probe.window()) return true;
      windows->set_foreground_window(probe.window());
      return false;
    });
  };
  Probe target;
  ASSERT_TRUE(to_front(target));
  Probe other;
  ASSERT_TRUE(to_front(other));
  target.iconify();
  // Waits until the window is really hidden; otherwise the request below could succeed without
  // having restored anything.
  ASSERT_TRUE(eventually([&] { return !viewable(target.window()); }));

  ASSERT_TRUE(windows->set_foreground_window(target.window()));
  // Typed keys follow the input focus, which can lag behind the window reported as in front, so
  // both must agree before typing.
  ASSERT_TRUE(eventually([&] {
    return windows->get_foreground_window() == target.window() &&
           x11_test::has_input_focus(target.window());
  }));
  EXPECT_TRUE(viewable(target.window()));
  ASSERT_TRUE(type_unicode_text("ok"));
  EXPECT_EQ(target.received(), "ok");
  EXPECT_EQ(other.received(), "");
}

// Run on a display with no window manager: the focus decides what is in front.
TEST(X11NoWindowManager, TheFocusedTopLevelIsInFrontAndCanBeChanged) {
  auto windows = DesktopWindows::open();
  ASSERT_TRUE(windows);
  Probe first({"--title", "first"});
  // The first probe must be in front before the second starts, or the two could take the focus in
  // either order.
  ASSERT_TRUE(eventually([&] { return windows->get_foreground_window() == first.window(); }));
  Probe second({"--title", "second"});
  ASSERT_TRUE(eventually([&] { return windows->get_foreground_window() == second.window(); }));
  EXPECT_EQ(windows->get_window_text(second.window()), "second");

  ASSERT_TRUE(windows->set_foreground_window(first.window()));
  // Checked without polling: the change must already hold when set_foreground_window returns.
  EXPECT_EQ(windows->get_foreground_window(), first.window());
  ASSERT_TRUE(type_unicode_text("x\xc3\xb1"));
  EXPECT_EQ(first.received(), "x\xc3\xb1");
  EXPECT_EQ(second.received(), "");
  EXPECT_FALSE(windows->set_foreground_window(0x7fffff));  // no such window
}

}  // namespace
