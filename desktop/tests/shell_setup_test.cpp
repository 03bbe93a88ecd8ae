// The setup step's order and the tray and shortcut handlers over a recording shell.
#include "shell_setup.h"

#include <gtest/gtest.h>

#include "korvala/platform/clipboard.h"
#include "test_support.h"

using namespace korvala::desktop;
using korvala::desktop::testing::FakeAppHandle;
using korvala::desktop::testing::FakeShellIntegration;

namespace {

// Runs the real setup against a recording shell, which keeps the handlers it was given. The tests
// then fire them through shell_.shortcut, shell_.menu and shell_.icon and look at what reached the
// app handle.
class ShellHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // There is no vault engine behind this state, so the lock and quit handlers have to cope with
    // a null one.
    state_ = std::make_shared<AppSessionState>(AppPreferences{}, nullptr);
    ASSERT_TRUE(setup_app(app_, state_, true, shell_));
  }
  // The calls the handle saw, show and emit in one list.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const std::string& label : app_.shown) out.push_back("show " + label);
    for (const auto& event : app_.events) out.push_back("emit " + event.first);
    return out;
  }
  FakeAppHandle app_;
  FakeShellIntegration shell_;
  std::shared_ptr<AppSessionState> state_;
};

TEST_F(ShellHandlers, SetupRegistersShortcutTrayAndWatcherInOrder) {
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"shortcut", "tray", "watcher"}));
  // The watcher must get the very state the handlers use, or it would watch and lock a different
  // session.
  EXPECT_EQ(shell_.watcher_state, state_);

  FakeShellIntegration refusing;
  refusing.shortcut_available = false;  // another program holds the key: start anyway
  EXPECT_TRUE(setup_app(app_, state_, false, refusing));
  FakeShellIntegration no_tray;
  no_tray.tray_failure = "no tray menu";
  // A missing tray ends the setup with its message, unlike a refused shortcut. The calls checked
  // below show that the watcher is not started after it.
  auto failed = setup_app(app_, state_, false, no_tray);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray menu");
  EXPECT_EQ(no_tray.calls, (std::vector<std::string>{"shortcut", "tray"}));
}

TEST_F(ShellHandlers, QuickSearchShowsMainBeforeItEmitsAndNeverWithoutIt) {
  shell_.shortcut(ShortcutState::Pressed);
  EXPECT_EQ(trace(), (std::vector<std::string>{"show main", "emit focus-quick-search"}));
  EXPECT_EQ(app_.events.back().second, "null");

  app_.shown.clear();
  app_.events.clear();
  // One key press reports both Pressed and Released. Acting on both would move the focus twice.
  shell_.shortcut(ShortcutState::Released);
  EXPECT_TRUE(trace().empty());

  shell_.menu("quick");
  EXPECT_EQ(trace(), (std::vector<std::string>{"show main", "emit focus-quick-search"}));

  // With no windows there is no main window to show, so the focus event must be held back too:
  // nobody would be there to receive it.
  app_.windows.clear();
  app_.shown.clear();
  app_.events.clear();
  shell_.shortcut(ShortcutState::Pressed);
  shell_.menu("quick");
  EXPECT_TRUE(app_.events.empty());
}

TEST_F(ShellHandlers, MenuItemsAndIconEvents) {
  shell_.menu("open");
  EXPECT_EQ(app_.shown, std::vector<std::string>{"main"});
  EXPECT_TRUE(app_.events.empty());
  // An unknown menu id does nothing: the count stays at the one show that "open" caused.
  shell_.menu("nonsense");
  EXPECT_EQ(app_.shown.size(), 1u);

  using E = TrayIconEvent;
  // Just the release of a left click opens the window. Its press is ignored, or each click would
  // open twice, and so are other buttons, double clicks and pointer movement.
  const E ignored[] = {{E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                       {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                       {E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                       {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Leave, E::Button::Left, E::ButtonState::Up}};
  for (const E& event : ignored) shell_.icon(event);
  EXPECT_EQ(app_.shown.size(), 1u);
  shell_.icon({E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_EQ(app_.shown.size(), 2u);
}

TEST_F(ShellHandlers, LockAndQuitLockTheSessionQuitThenExitsZero) {
  const std::uint64_t before = korvala::platform::clipboard_generation().load();
  shell_.menu("lock");
  EXPECT_EQ(app_.events.back().first, "vault-locked");
  // The lock entry leaves the program running; no exit status is set until "quit" is chosen.
  EXPECT_FALSE(app_.exit_status);

  app_.events.clear();
  shell_.menu("quit");
  ASSERT_EQ(app_.events.size(), 1u);
  EXPECT_EQ(app_.events[0].first, "vault-locked");
  EXPECT_EQ(app_.closed.back(), "login-assist");
  // The status is an optional, so this tells a clean exit with 0 from no exit at all.
  EXPECT_EQ(app_.exit_status, 0);
  // One wipe for "lock" and one for "quit", which repeats the full lock although the session is
  // already locked.
  EXPECT_EQ(korvala::platform::clipboard_generation().load(), before + 2);
}

}  // namespace
