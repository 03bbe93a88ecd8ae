// The Login Assist commands through the dispatcher: the session record the pill polls,
// moving and closing the window, and opening it again where it stands.
#include "assist_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "item_fixture.h"
#include "korvala/vault/item_store.h"

using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;

namespace {

// Commands are called with JSON text, and the tests check the answer text, the calls recorded by
// the fake application and the active item in the session state. A record test stores an item,
// makes it active and polls. Window tests open the window directly through
// open_login_assist_window, then move or close it by command. The clock stands at 59 s throughout,
// so one-time codes and their remaining time are constant.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"

class LoginAssist : public korvala::desktop::testing::ItemCommandTest {
 protected:
  void SetUp() override {
    ItemCommandTest::SetUp();
    // RFC 6238's first SHA-1 vector: 59 s gives "94287082", here its last six digits.
    test_seams::set_unix_clock([] { return std::uint64_t{59}; });
  }
  // The clock is set through a free function and not held by the fixture, so it would otherwise
  // stay fixed for tests that run later.
  void TearDown() override { test_seams::set_unix_clock(nullptr); }

  // Writes the id straight into the state, under the mutex that guards it, so a record test needs
  // no window.
  void set_active(const Uuid& id) {
    std::lock_guard lock(state_->active_assist_item_mutex);
    state_->active_assist_item = id;
  }
  // Returns a copy, so the lock is released before the caller compares it.
  std::optional<Uuid> active() {
    std::lock_guard lock(state_->active_assist_item_mutex);
    return state_->active_assist_item;
  }

  // The address is on accounts.google.com while the record is expected to show google.com, so the
  // shortening of the host is tested too. With nullopt no TOTP secret is set; a text that is no
  // valid secret is stored as it is.
  VaultItemSummary web_item(std::optional<std::string> totp) {
    FullVaultItem item = login_item("Mail");
    item.summary.primaryURL = "https://accounts.google.com/signin";
    item.secret.password = SecretText("pw");
    if (totp) item.secret.totpSecret = SecretText(*totp);
    return store(std::move(item));
  }

  // Having nothing to show is also a successful answer, with the text "null", so the check here
  // holds for those tests as well.
  std::string poll() {
    CallAnswer answer = call("get_active_login_assist_cmd", "{}");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text;
  }
};

TEST_F(LoginAssist, WebItemGivesTheWholeRecordInOrder) {
  const VaultItemSummary item = web_item(std::string(kRfcKey));
  set_active(item.id);
  // The window and process numbers agree with those of the recorded target below.
  services_.target_windows.pids = {{0x500, 42}};
  services_.target_windows.recorded = RecordedTarget{0x500, 42, "<img src=x onerror=alert(1)>"};
  // Comparing the whole text fixes the order of the fields as well as their values. With 30-second
  // steps, 59 s is 29 s into the second step, which leaves totpRemaining at 1. The markup in the
  // window title comes back as plain characters, since JSON does not need them escaped.
  EXPECT_EQ(poll(), "{\"itemId\":\"" + uuid_to_lower_text(item.id) +
                        "\",\"title\":\"Mail\",\"domainHost\":\"google.com\","
                        "\"url\":\"https://accounts.google.com/signin\",\"username\":\"alice\","
                        "\"hasPassword\":true,\"hasTotp\":true,\"totpCode\":\"287082\","
                        "\"totpRemaining\":1,\"isTwoStepFlow\":true,"
                        "\"targetWindowTitle\":\"<img src=x onerror=alert(1)>\"}");
}

TEST_F(LoginAssist, RecordFieldsByItem) {
  // The user name has to come from the details ("root"), and domainHost is the title although the
  // item has a web address.
  FullVaultItem database;
  database.summary = new_vault_item_summary(ItemCategory::Database, "Orders DB");
  database.summary.primaryURL = "https://db.example.net/admin";
  database.secret.details = DatabaseDetails{DatabaseEngine::Mysql,
                                            SecretText("db.local"),
                                            3306,
                                            SecretText("orders"),
                                            SecretText("root"),
                                            {},
                                            {}};
  const VaultItemSummary db = store(std::move(database));

  // Empty details take away the user name that login_item gives, and no address is set, so
  // domainHost falls back to the title.
  FullVaultItem bare = login_item("Notes");
  bare.secret.details = LoginDetails{};
  const VaultItemSummary no_url = store(std::move(bare));

  struct Case {
    std::string name;
    Uuid id;
    std::string expected_fields;  // from "domainHost" to "isTwoStepFlow"
  };
  // A secret that does not parse gives the same fields as no secret at all, not an error. The
  // google.com items are two-step with or without a code, so that flag does not depend on hasTotp.
  const Case cases[] = {
      {"database through its web admin page", db.id,
       "\"domainHost\":\"Orders DB\",\"url\":\"https://db.example.net/admin\","
       "\"username\":\"root\",\"hasPassword\":false,\"hasTotp\":false,\"totpCode\":null,"
       "\"totpRemaining\":null,\"isTwoStepFlow\":false"},
      {"no TOTP secret", web_item(std::nullopt).id,
       "\"domainHost\":\"google.com\",\"url\":\"https://accounts.google.com/signin\","
       "\"username\":\"alice\",\"hasPassword\":true,\"hasTotp\":false,\"totpCode\":null,"
       "\"totpRemaining\":null,\"isTwoStepFlow\":true"},
      {"TOTP secret that does not parse", web_item(std::string("not base32 !")).id,
       "\"domainHost\":\"google.com\",\"url\":\"https://accounts.google.com/signin\","
       "\"username\":\"alice\",\"hasPassword\":true,\"hasTotp\":false,\"totpCode\":null,"
       "\"totpRemaining\":null,\"isTwoStepFlow\":true"},
      {"no action, no URL, no user", no_url.id,
       "\"domainHost\":\"Notes\",\"url\":\"\",\"username\":\"\",\"hasPassword\":false,"
       "\"hasTotp\":false,\"totpCode\":null,\"totpRemaining\":null,\"isTwoStepFlow\":false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_active(c.id);
    const std::string record = poll();
    // Only the part from domainHost up to the comma before targetWindowTitle is compared, because
    // the id and title before it differ from case to case.
    const auto from = record.find("\"domainHost\"");
    const auto to = record.find(",\"targetWindowTitle\":\"\"}");
    ASSERT_NE(from, std::string::npos) << record;
    ASSERT_NE(to, std::string::npos) << "no target yet gives an empty title: " << record;
    EXPECT_EQ(record.substr(from, to - from), c.expected_fields);
  }
}

TEST_F(LoginAssist, AnswersNullWithoutAReadableItem) {
  const VaultItemSummary item = web_item(std::nullopt);
  EXPECT_EQ(poll(), "null") << "no item set";

  set_active(item.id);
  // The engine is locked directly because lock_vault_cmd would also forget the active item, and
  // this case needs it still set.
  lock_vault_engine(engine());
  EXPECT_EQ(poll(), "null") << "locked vault, item still set";
  // A poll that cannot read the item leaves it active.
  EXPECT_EQ(active(), item.id);
}

TEST_F(LoginAssist, DeletedItemAnswersNull) {
  const VaultItemSummary item = web_item(std::nullopt);
  set_active(item.id);
  // The state still holds the id of an item that is gone; the poll must answer null and not fail.
  ASSERT_TRUE(delete_item_permanently(*engine(), item.id).has_value());
  EXPECT_EQ(poll(), "null");
}

TEST_F(LoginAssist, NoCommandStampsTheActivityTime) {
  set_active(web_item(std::nullopt).id);
  app_.windows.insert("login-assist");
  // Zero stands for "not stamped". If polling counted as activity, an open pill would keep the
  // time fresh with nobody at the keyboard.
  state_->last_activity = 0;
  // Closing comes last because it forgets the item and the window that the other two commands work
  // on.
  for (auto [name, args] : {std::pair{"get_active_login_assist_cmd", "{}"},
                            std::pair{"move_assist_window_by", "{\"dx\":1,\"dy\":1}"},
                            std::pair{"close_login_assist_cmd", "{}"}}) {
    EXPECT_TRUE(call(name, args).ok) << name;
    EXPECT_EQ(state_->last_activity.load(), 0u) << name;
  }
}

TEST_F(LoginAssist, MovesByDevicePixelsAndClamps) {
  CallAnswer answer = call("move_assist_window_by", "{\"dx\":10,\"dy\":5}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(app_.moves.empty()) << "no window: nothing moves";

  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  EXPECT_TRUE(call("move_assist_window_by", "{\"dx\":10,\"dy\":5}").ok);
  EXPECT_TRUE(call("move_assist_window_by", "{\"dx\":-3,\"dy\":0}").ok);
  // The fake records the position reached, not the distance: from the first place (48, 56), adding
  // (10, 5) gives (58, 61), and adding (-3, 0) gives (55, 61).
  EXPECT_EQ(app_.moves, (std::vector<PhysicalPosition>{{58, 61}, {55, 61}}));

  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  // One step short of each limit, so adding the largest and smallest 32-bit values would overflow;
  // the result must stop at the limits instead of wrapping round.
  app_.positions["login-assist"] = {max - 1, min + 1};
  EXPECT_TRUE(call("move_assist_window_by", "{\"dx\":2147483647,\"dy\":-2147483648}").ok);
  EXPECT_EQ(app_.moves.back(), (PhysicalPosition{max, min}));

  app_.position_unreadable = true;
  const std::size_t moved = app_.moves.size();
  EXPECT_TRUE(call("move_assist_window_by", "{\"dx\":1,\"dy\":1}").ok);
  EXPECT_EQ(app_.moves.size(), moved) << "an unreadable position moves nothing";
}

TEST_F(LoginAssist, MoveRefusesArgumentsOutsideThirtyTwoBits) {
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  // In turn: one past the largest 32-bit value, a fraction, a number given as text, and a missing
  // dy.
  for (std::string_view args : {"{\"dx\":2147483648,\"dy\":0}", "{\"dx\":1.5,\"dy\":0}",
                                "{\"dx\":\"1\",\"dy\":0}", "{\"dx\":1}"}) {
    CallAnswer answer = call("move_assist_window_by", args);
    EXPECT_FALSE(answer.ok) << args;
  }
  EXPECT_EQ(call("move_assist_window_by", "{\"dx\":1}").text,
            "command move_assist_window_by missing required key dy");
  EXPECT_TRUE(app_.moves.empty());
}

TEST_F(LoginAssist, OpensOnceThenShowsTheSameWindowWhereItStands) {
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  ASSERT_EQ(app_.created.size(), 1u);
  const WindowConfig& config = app_.created.front();
  EXPECT_EQ(config.label, "login-assist");
  EXPECT_EQ(config.page, "assist.html");
  EXPECT_EQ(config.title, "Korvala Login Assist");
  // The smallest size equals the starting size, in keeping with a window that cannot be resized.
  EXPECT_EQ((std::array{config.width, config.height, config.min_width, config.min_height}),
            (std::array{460, 196, 460, 196}));
  EXPECT_EQ(config.x, 48);
  EXPECT_EQ(config.y, 56);
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_FALSE(config.accepts_focus);
  EXPECT_TRUE(app_.events.empty()) << "a new page reads the session itself";
  EXPECT_TRUE(app_.shown.empty()) << "never focused";

  // Moves the window off its first place, from 48 to 55, so that opening it again can be seen to
  // leave it there.
  move_assist_window_by(app_, 7, 0);
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  EXPECT_EQ(app_.created.size(), 1u);
  EXPECT_EQ(app_.shown_without_focus, std::vector<std::string>{"login-assist"});
  // The page is already loaded on the second opening, so an event tells it that the session
  // changed.
  EXPECT_EQ(app_.events,
            (std::vector<std::pair<std::string, std::string>>{{"assist-session-updated", "null"}}));
  EXPECT_EQ(app_.positions["login-assist"], (PhysicalPosition{55, 56}));
  EXPECT_TRUE(app_.shown.empty());

  // Closed by other means, it is made anew at its first place.
  app_.close_window("login-assist");
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  EXPECT_EQ(app_.created.size(), 2u);
  // Back at the first place: the earlier move to 55 does not outlast the window.
  EXPECT_EQ(app_.positions["login-assist"], (PhysicalPosition{48, 56}));
}

TEST_F(LoginAssist, CreationFailureNamesTheShellsError) {
  app_.creation_failure = "no display";
  auto opened = open_login_assist_window(app_);
  ASSERT_FALSE(opened.has_value());
  // The shell's own text follows a fixed prefix.
  EXPECT_EQ(opened.error(), "Could not open Login Assist Pill: no display");
  EXPECT_FALSE(app_.has_window("login-assist"));
}

TEST_F(LoginAssist, CloseForgetsTheItemAndClosesTheWindow) {
  const VaultItemSummary item = web_item(std::nullopt);
  set_active(item.id);
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  // Shows that the item could be read before closing, so the null at the end is the work of the
  // close command.
  ASSERT_NE(poll(), "null");

  CallAnswer answer = call("close_login_assist_cmd", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(active().has_value());
  EXPECT_EQ(app_.closed, std::vector<std::string>{"login-assist"});
  EXPECT_EQ(poll(), "null");
}

TEST_F(LoginAssist, LockForgetsTheItemAndClosesTheWindow) {
  set_active(web_item(std::nullopt).id);
  ASSERT_TRUE(open_login_assist_window(app_).has_value());
  // Locking by command must do the same clearing as closing the pill.
  EXPECT_TRUE(call("lock_vault_cmd", "{}").ok);
  EXPECT_FALSE(active().has_value());
  EXPECT_FALSE(app_.has_window("login-assist"));
}

}  // namespace
