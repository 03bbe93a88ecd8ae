// The Login Assist window made by the Qt shell on Xvfb with openbox: placed at (48, 56)
// at 460 x 196, on top, off the taskbar, a utility window that never takes the input
// focus from the probe in front, even when clicked; moved in device pixels.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "assist_commands.h"
#include "dispatcher.h"
#include "item_fixture.h"
#include "shell/answer_pickup.h"
#include "shell/qt_app_handle.h"
#include "shell/qt_shell.h"
#include "test_support.h"
#include "x11_test_support.h"

using namespace korvala;
using namespace korvala::desktop;

namespace {

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

// Runs the event loop until the condition holds; the bound only ends a broken run.
bool pump_until(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 15000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

unsigned long active_window() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const char name[] = "_NET_ACTIVE_WINDOW";
  auto* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  unsigned long active = 0;
  if (atom) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (reply && xcb_get_property_value_length(reply) == 4) {
      active = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
  }
  std::free(atom);
  xcb_disconnect(connection);
  return active;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool viewable = false;
};

Geometry geometry_of(unsigned long window) {
  const std::string info = output_of("xwininfo -id " + std::to_string(window));
  auto field = [&](const char* label) {
    std::smatch match;
    if (std::regex_search(info, match, std::regex(std::string(label) + R"(:\s+(-?\d+))"))) {
      return std::stoi(match[1]);
    }
    return -1;
  };
  return Geometry{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                  field("Height"), info.find("IsViewable") != std::string::npos};
}

// One shell handle over the test's application, with its dispatcher and fakes.
class AssistWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile belongs to the application, so its answers' pickup outlives every test.
    static AnswerPickup pickup;
    auto profile = make_app_profile(*qApp, pickup);
    ASSERT_TRUE(profile.has_value()) << profile.error();
    state_ = std::make_shared<AppSessionState>(AppPreferences{},
                                               new_vault_engine_handle("/nonexistent.krvault"));
    dispatcher_ = std::make_unique<Dispatcher>(state_, handle_, services_.bundle, executor_);
    handle_.attach(**profile, *dispatcher_);
  }
  void TearDown() override {
    handle_.close_window(kLoginAssistWindow);
    pump_until([&] { return !handle_.has_window(kLoginAssistWindow); });
  }

  unsigned long open_pill() {
    auto opened = open_login_assist_window(handle_);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    const unsigned long window = handle_.native_window(kLoginAssistWindow).value_or(0);
    EXPECT_NE(window, 0u);
    EXPECT_TRUE(pump_until([&] { return geometry_of(window).viewable; }));
    return window;
  }

  void move_by(int dx, int dy) {
    bool answered = false;
    dispatcher_->invoke_handler(CommandCall{
        "move_assist_window_by",
        json::parse_value("{\"dx\":" + std::to_string(dx) + ",\"dy\":" + std::to_string(dy) + "}")
            .value(),
        [&](CommandResult result) { answered = result.has_value(); }});
    EXPECT_TRUE(answered);
  }

  // Also waits until Qt has read every configure answer, so the next move starts from
  // where the window is and not from a position the window manager reported on the way.
  bool lands_at(unsigned long window, int x, int y) {
    return pump_until([&] {
      const Geometry at = geometry_of(window);
      return at.x == x && at.y == y &&
             handle_.window_position(kLoginAssistWindow) == PhysicalPosition{x, y};
    });
  }

  korvala::desktop::testing::FakeServices services_;
  korvala::desktop::testing::InlineExecutor executor_;
  std::shared_ptr<AppSessionState> state_;
  QtAppHandle handle_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

using AssistWindowX11 = AssistWindowTest;
using AssistWindowX11Scaled = AssistWindowTest;

TEST_F(AssistWindowX11, OpensInPlaceWithItsHintsAndLeavesTheFocusAlone) {
  x11_test::Probe probe;
  ASSERT_TRUE(x11_test::eventually([&] { return active_window() == probe.window(); }));

  const unsigned long pill = open_pill();
  ASSERT_TRUE(lands_at(pill, 48, 56));
  const Geometry at = geometry_of(pill);
  EXPECT_EQ(at.width, 460);
  EXPECT_EQ(at.height, 196);

  const std::string props = output_of("xprop -id " + std::to_string(pill));
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
  EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 460 by 196"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 460 by 196"), std::string::npos) << props;
  EXPECT_EQ(active_window(), probe.window());

  // A real click on the pill: the probe keeps both the active state and the input focus.
  int presses = 0;
  struct Counter : QObject {
    int* presses;
    explicit Counter(int* p) : presses(p) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress) ++*presses;
      return false;
    }
  } counter(&presses);
  qApp->installEventFilter(&counter);
  ASSERT_EQ(x11_test::run({"xdotool", "mousemove", "300", "230", "click", "1"}), 0);
  EXPECT_TRUE(pump_until([&] { return presses > 0; })) << "the click reached the pill";
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(active_window(), probe.window());
  EXPECT_TRUE(x11_test::has_input_focus(probe.window()));

  move_by(10, 5);
  move_by(-3, 0);
  EXPECT_TRUE(lands_at(pill, 55, 61));

  // Shown again for another login: the same window, where it stands.
  ASSERT_TRUE(open_login_assist_window(handle_).has_value());
  EXPECT_EQ(handle_.native_window(kLoginAssistWindow).value_or(0), pill);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(geometry_of(pill).x, 55);
  EXPECT_EQ(active_window(), probe.window());
}

TEST_F(AssistWindowX11, MovingWithoutTheWindowDoesNothing) {
  move_by(10, 5);
  EXPECT_FALSE(handle_.has_window(kLoginAssistWindow));
}

TEST_F(AssistWindowX11Scaled, OnePixelStepsOutAndBackEndWhereTheyBegan) {
  ASSERT_STREQ(std::getenv("QT_SCALE_FACTOR"), "1.5");
  const unsigned long pill = open_pill();
  ASSERT_TRUE(lands_at(pill, 72, 84)) << "(48, 56) logical at 1.5";
  for (int step = 0; step < 30; ++step) move_by(1, 0);
  EXPECT_TRUE(lands_at(pill, 102, 84));
  for (int step = 0; step < 30; ++step) move_by(-1, 0);
  EXPECT_TRUE(lands_at(pill, 72, 84));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Chromium refuses its sandbox as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
