// The session watcher's ticks over a fake desktop and clock: which window becomes the
// target, and when an idle vault is locked.
#include "session_watcher.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "vault_commands.h"
#include "vault_fixture.h"

using namespace korvala;
using namespace korvala::desktop;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The limit is inclusive: 5 minutes are 300 seconds, so idling from 1000 to 1300 is due and to
// 1299 is not. Zero minutes is not due however long the idle time.
TEST(AutoLockDue, ComparesIdleSecondsWithTheMinutesExactly) {
  struct Case {
    std::uint64_t minutes, now, last;
    bool due;
  };
  // kMax / 60 minutes come to kMax - 15 seconds, which still fits, so an idle time of kMax is due.
  // One minute more would wrap round to 44 seconds and look due, so a product that overflows has
  // to count as not due.
  const Case cases[] = {
      {5, 1300, 1000, true},      {5, 1299, 1000, false},
      {0, kMax, 0, false},        {kMax, kMax, 0, false},
      {kMax / 60, kMax, 0, true}, {kMax / 60 + 1, kMax, 0, false},  // the product leaves 64 bits
      {1, 1000, 5000, false},  // clock behind the last activity: no idle time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_lock_due(c.minutes, c.now, c.last), c.due)
        << c.minutes << " min, now " << c.now << ", last " << c.last;
  }
}

struct Window {
  std::uint32_t pid;
  std::optional<std::string> title;
};

// Keeps references to the fixture's map and front window, so a test can change the desktop after
// the watcher has taken ownership of this object. Both must outlive it.
class FakeDesktop : public WatchedWindows {
 public:
  explicit FakeDesktop(std::map<platform::NativeWindowHandle, Window>& windows,
                       platform::NativeWindowHandle& front)
      : windows_(windows), front_(front) {}
  platform::NativeWindowHandle foreground_window() override { return front_; }
  std::uint32_t window_process_id(platform::NativeWindowHandle window) override {
    auto found = windows_.find(window);
    // A handle that is not in the map gets process 0 and no title, which stands for a window that
    // has gone or for no foreground window at all.
    return found == windows_.end() ? 0 : found->second.pid;
  }
  std::optional<std::string> window_text(platform::NativeWindowHandle window) override {
    auto found = windows_.find(window);
    return found == windows_.end() ? std::nullopt : found->second.title;
  }

 private:
  std::map<platform::NativeWindowHandle, Window>& windows_;
  platform::NativeWindowHandle& front_;
};

// Runs a real watcher over an open vault, with the clock, the windows and the target recorder
// replaced. watcher_ is declared last, so it is destroyed before the members its callbacks reach
// through `this`.
class Watcher : public korvala::desktop::testing::VaultCommandTest {
 protected:
  void SetUp() override {
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    ASSERT_TRUE(create_new_vault_blocking(state_, arguments).has_value());
    // Set after the vault is created, so that whatever creation did to the activity time cannot
    // shift the idle seconds. Clock and activity start equal: idle time is 0.
    state_->last_activity = 10'000;
    now_ = 10'000;
    SessionWatcherSeams seams;
    seams.windows = std::make_unique<FakeDesktop>(windows_, front_);
    // The process number that the "Korvala" window carries in the recording test, which makes that
    // window the program's own.
    seams.own_pid = 100;
    seams.now = [this] { return now_; };
    seams.record_target = [this](platform::NativeWindowHandle window, std::uint32_t pid) {
      recorded_ = {window, pid};
    };
    watcher_ = std::make_unique<SessionWatcher>(app_, state_, std::move(seams));
  }
  void set_minutes(std::uint64_t minutes) {
    change_preferences(*state_, [&](AppPreferences& p) { p.autoLockMinutes = minutes; });
  }
  void ticks(int count) {
    for (int i = 0; i < count; ++i) watcher_->tick();
  }
  bool unlocked() { return vault_engine_is_unlocked(engine()); }
  int locks() {
    int count = 0;
    // Each comparison adds 0 or 1, so other events do not disturb the count.
    for (const auto& event : app_.events) count += event.first == "vault-locked";
    return count;
  }

  std::map<platform::NativeWindowHandle, Window> windows_;
  platform::NativeWindowHandle front_ = 0;
  std::uint64_t now_ = 0;
  std::optional<std::pair<platform::NativeWindowHandle, std::uint32_t>> recorded_;
  std::unique_ptr<SessionWatcher> watcher_;
};

TEST_F(Watcher, LocksAtTheMinutesOnTheEighthTickOnly) {
  set_minutes(5);
  // Exactly 300 seconds idle, so the lock is due from the first tick on; what holds it back is
  // that the idle check runs on every eighth tick.
  now_ = 10'000 + 300;
  ticks(7);
  EXPECT_TRUE(unlocked()) << "the first check comes at tick 8";
  ticks(1);
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(locks(), 1);
  // Sixteen more ticks hold two more checks, both with the idle time still over the limit.
  ticks(16);
  EXPECT_EQ(locks(), 1) << "a locked vault is not locked again";
}

TEST_F(Watcher, KeepsTheVaultAtOneSecondShortAndForNeverOrHugeMinutes) {
  struct Case {
    std::uint64_t minutes;
    std::uint64_t now;
  };
  // In turn: 299 of 300 seconds, the "never" setting, minutes whose seconds overflow, and a clock
  // 5,000 seconds behind the last activity.
  const Case cases[] = {{5, 10'000 + 299}, {0, kMax}, {kMax, kMax}, {1, 5'000}};
  for (const Case& c : cases) {
    set_minutes(c.minutes);
    now_ = c.now;
    // Eight ticks per row give every row exactly one check, since the tick count carries on from
    // row to row.
    ticks(8);
    EXPECT_TRUE(unlocked()) << c.minutes << " min at " << c.now;
  }
  EXPECT_EQ(locks(), 0);
}

TEST_F(Watcher, AChangeOfMinutesCountsAtTheNextCheck) {
  set_minutes(10);
  // 120 seconds idle is short of 10 minutes but exactly the 2 minutes set later. The new value is
  // read at tick 16, with no restart of the watcher.
  now_ = 10'000 + 120;
  ticks(8);
  EXPECT_TRUE(unlocked());
  set_minutes(2);
  ticks(7);
  EXPECT_TRUE(unlocked());
  ticks(1);
  EXPECT_FALSE(unlocked());
}

TEST_F(Watcher, RecordsOnlyTitledWindowsOfOtherProgramsAndKeepsThemAcrossALock) {
  // Only the first window qualifies. The others fail one rule each: own process, blank title,
  // empty title, no process, no title at all.
  windows_ = {{0x10, {42, "Mail — Browser"}},
              {0x20, {100, "Korvala"}},
              {0x30, {43, "   "}},
              {0x40, {44, ""}},
              {0x50, {0, "no process"}},
              {0x60, {45, std::nullopt}}};
  front_ = 0x10;
  ticks(1);
  ASSERT_TRUE(recorded_);
  EXPECT_EQ(*recorded_, std::pair(platform::NativeWindowHandle{0x10}, std::uint32_t{42}));
  // The last handle, 0x0, is not in the map and plays the case where nothing is in front. None of
  // these may replace or clear the target found earlier.
  for (platform::NativeWindowHandle ignored : {0x20, 0x30, 0x40, 0x50, 0x60, 0x0}) {
    front_ = ignored;
    ticks(1);
    EXPECT_EQ(recorded_->first, 0x10u) << "window " << ignored;
  }
  // Locking the vault does not drop the target either. The front window is 0x0 by now, so the
  // value checked afterwards can only be the one recorded at the start.
  lock_vault_session(app_, *state_);
  ticks(8);
  EXPECT_EQ(recorded_->first, 0x10u);
}

}  // namespace
