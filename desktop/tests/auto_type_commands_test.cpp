// The concealed copy and auto-type commands over fake windows, keyboard, clipboard and
// timers: their order of checks, their texts and the timed wipes.
#include "auto_type_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>

#include "korvala/platform/keyboard_input.h"
#include "korvala/platform/target_window.h"
#include "korvala/tools/totp.h"
#include "korvala/vault/item_store.h"
#include "platform_adapters.h"
#include "vault_commands.h"
#include "vault_fixture.h"

using namespace korvala;
using namespace korvala::desktop;
using std::chrono::milliseconds;

namespace {

// This Base32 text goes both into the saved login and into totp_now, so the expected code is
// worked out from the same key the command reads out of the vault.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"

// The vault is real: SetUp creates it and saves one login through the ordinary store calls.
// Windows and keyboard are fakes that only record. A test arranges the fake desktop, runs the
// command and then reads activations and the typed log, where each entry is a "pause:", "text:" or
// "key:" step in the order it happened.
class AutoTypeCommand : public korvala::desktop::testing::VaultCommandTest {
 public:
  using VaultCommandTest::engine;
  void SetUp() override {
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    ASSERT_TRUE(create_new_vault_blocking(state_, arguments).has_value());
    // The password mixes a two-byte UTF-8 letter, shell-like signs and a space, so a step that
    // escaped, trimmed or re-encoded it would show up in the typed text.
    item_ = save_login("alice", "p\xc3\xa4$$ w0rd", std::string(kRfcKey));
    arrange_desktop();
  }

  // Puts the fake desktop back to one known state: the remembered target 0x500 belongs to process
  // 42, as does 0x501, while 0x600 belongs to another program and 0x700 to process 100, which
  // stands for our own. It also runs before each row of the refusal table, because the rows change
  // these fields and do not undo it.
  void arrange_desktop() {
    windows() = korvala::desktop::testing::FakeTargetWindows();
    windows().pids = {{0x500, 42}, {0x501, 42}, {0x600, 77}, {0x700, 100}};
    windows().recorded = RecordedTarget{0x500, 42};
    windows().front = 0x700;  // our own window, as when the user clicks auto-type
    typed().clear();
  }

  // Returns the id as lower-case UUID text, the form the command takes. A failed save is recorded
  // as a test failure and gives an empty string, so the missing result is not dereferenced.
  std::string save_login(std::string user, std::string password, std::optional<std::string> totp) {
    VaultItemSecret secret;
    secret.password = SecretText(password);
    if (totp) secret.totpSecret = SecretText(*totp);
    secret.details = LoginDetails{SecretText(user), {}};
    auto saved = save_vault_item(*engine(), new_vault_item_summary(ItemCategory::Login, "Mail"),
                                 std::move(secret));
    EXPECT_TRUE(saved.has_value());
    return saved ? uuid_to_lower_text(saved->id) : std::string();
  }

  korvala::desktop::testing::FakeTargetWindows& windows() { return services_.target_windows; }
  std::vector<std::string>& typed() { return services_.keyboard.log; }

  // Calls the command body directly with typed arguments. Reading the arguments from JSON is
  // skipped here and has its own test through the entry function below.
  Expected<std::string, std::string> auto_type(std::string_view id, AutoTypeSequence sequence,
                                               bool enter = false) {
    return perform_direct_auto_type_cmd(*state_, windows(), services_.keyboard, id, sequence,
                                        enter);
  }

  std::string item_;
};

TEST_F(AutoTypeCommand, TypesIntoTheTargetAfterBringingItToFront) {
  auto result = auto_type(item_, AutoTypeSequence::UsernameAndPassword, true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, kAutoTypeDoneText);
  EXPECT_EQ(windows().activations, std::vector<platform::NativeWindowHandle>{0x500});
  // The first pause of 65 comes from the command, between activation and typing; the plan itself
  // begins with the user name. Key 9 is Tab and key 13 is Enter, the latter sent because the last
  // argument is true.
  EXPECT_EQ(typed(),
            (std::vector<std::string>{"pause:65", "text:alice", "pause:35", "key:9", "pause:45",
                                      "text:p\xc3\xa4$$ w0rd", "pause:35", "key:13"}));
}

TEST_F(AutoTypeCommand, TotpOnlyTypesTheCurrentCode) {
  auto result = auto_type(item_, AutoTypeSequence::TotpOnly);
  ASSERT_TRUE(result) << result.error();
  auto code = totp_now(kRfcKey, now_unix_secs());
  ASSERT_TRUE(code);
  // Exactly two entries are expected, the pause after activation and then the code, so index 1
  // below is the code.
  ASSERT_EQ(typed().size(), 2u);
  EXPECT_EQ(typed()[1], "text:" + std::string(code->code.view()));
}

TEST_F(AutoTypeCommand, RefusesInTheOrderOfItsChecksWithoutTypingAKey) {
  // This login does have a TOTP secret, but one that cannot be decoded, so the item is found and
  // the refusal can only come when the code is computed.
  const std::string no_code = save_login("bob", "pw", std::string("not base32 !"));
  // Each row spoils one thing on an otherwise working desktop. The activated flag tells on which
  // side of the activation the check sits: false means the refusal came before any window was
  // brought forward.
  struct Case {
    std::string name;
    std::function<void(AutoTypeCommand&)> arrange;
    std::string id;
    AutoTypeSequence sequence;
    std::string error;
    bool activated;
  };
  using S = AutoTypeSequence;
  const std::string bad_id = "not-a-uuid";
  // The flags fix the order. A bad id or a locked vault is refused before the target is activated,
  // whereas a missing code is noticed only afterwards. The "locked" row has to stay last, since
  // arrange_desktop does not unlock the vault and a row after it would run against a locked one.
  const Case cases[] = {
      {"no target yet", [](auto& t) { t.windows().recorded.reset(); }, item_, S::PasswordOnly,
       std::string(kNoTargetWindowText), false},
      {"Wayland session",
       [](auto& t) {
         // Here the lookup itself fails with a text, unlike the row above, where it succeeds and
         // finds no target.
         t.windows().lookup_error = std::string(platform::kAutoTypeUnavailableOnWayland);
       },
       item_, S::PasswordOnly, platform::kAutoTypeUnavailableOnWayland, false},
      {"target closed", [](auto& t) { t.windows().gone.insert(0x500); }, item_, S::PasswordOnly,
       std::string(kTargetWindowClosedText), false},
      {"pid 0", [](auto& t) { t.windows().pids[0x500] = 0; }, item_, S::PasswordOnly,
       std::string(kSelfTypingText), false},
      {"own pid", [](auto& t) { t.windows().pids[0x500] = 100; }, item_, S::PasswordOnly,
       std::string(kSelfTypingText), false},
      {"still ours in front", [](auto& t) { t.windows().accepts_focus = false; }, item_,
       S::PasswordOnly, std::string(kFocusRefusedText), true},
      {"third program in front",
       [](auto& t) {
         // With focus refused, the activation is still recorded but the front window stays as set
         // here, so the check made after activation sees process 77 instead of 42.
         t.windows().accepts_focus = false;
         t.windows().front = 0x600;
       },
       item_, S::PasswordOnly, std::string(kFocusRefusedText), true},
      {"nothing in front",
       [](auto& t) {
         t.windows().accepts_focus = false;
         t.windows().front = 0;
       },
       item_, S::PasswordOnly, std::string(kFocusRefusedText), true},
      {"totpOnly without a code", [](auto&) {}, no_code, S::TotpOnly, std::string(kNoTotpCodeText),
       true},
      {"bad UUID", [](auto&) {}, bad_id, S::PasswordOnly, std::string(invalid_uuid_text_message),
       false},
      {"locked", [](auto& t) { lock_vault_engine(t.engine()); }, item_, S::PasswordOnly,
       "Vault is currently locked", false},
  };
  for (const Case& c : cases) {
    arrange_desktop();
    // Cleared so that a non-zero value afterwards can only come from this call, even when the very
    // first check refuses.
    state_->last_activity = 0;
    c.arrange(*this);
    auto result = auto_type(c.id, c.sequence);
    ASSERT_FALSE(result) << c.name;
    // A substring is enough, because the message may carry more text around the expected part.
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    EXPECT_NE(state_->last_activity.load(), 0u) << c.name << ": stamped before any check";
    EXPECT_EQ(windows().activations.empty(), !c.activated) << c.name;
    // Pauses are allowed, since a refusal after activation may already have waited. Searching
    // backwards from position 0 makes rfind a test for the prefix, so a "text:" or "key:" entry
    // fails the row.
    for (const std::string& entry : typed()) {
      EXPECT_EQ(entry.rfind("pause:", 0), 0u) << c.name << " typed " << entry;
    }
  }
}

// Activation leaves 0x501 in front although 0x500 was asked for. Both belong to process 42, so the
// front check has to compare processes and not window handles.
TEST_F(AutoTypeCommand, AnotherWindowOfTheTargetsProcessIsTypedInto) {
  windows().accepts_focus = false;
  windows().front = 0x501;  // e.g. the browser's other window came forward
  EXPECT_TRUE(auto_type(item_, AutoTypeSequence::UsernameOnly));
  EXPECT_EQ(typed().back(), "text:alice");
}

// The program's own window lookup: a remembered window that has closed since is answered,
// so the command names the closing rather than asking for a click into some window.
TEST_F(AutoTypeCommand, AClosedRememberedWindowIsReportedAsClosed) {
  // An empty value means the variable was not set, which differs from being set to an empty text.
  struct SavedEnvironment {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<SavedEnvironment> saved;
  // Both variables describe the desktop session. They are removed so that running the tests under
  // Wayland does not change which answer the lookup gives.
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
    const char* value = std::getenv(name);
    // The text is copied before the variable is removed, because the pointer from getenv need not
    // stay valid after that.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    ::unsetenv(name);
  }
  // No window has this id (X ids of clients start far above it), with or without a display.
  constexpr platform::NativeWindowHandle kClosed = 0x3f;
  // The remembered target is process-wide state, so the old handle and process id are kept here
  // and put back later.
  const auto old_window = platform::last_target_hwnd().exchange(kClosed);
  const auto old_pid = platform::last_target_pid().exchange(4242);
  // The real window lookup is used together with the recording keyboard, so a wrong answer could
  // not send keys to the desktop running the tests.
  PlatformTargetWindows windows;
  auto target = windows.last_target_window();
  auto result = perform_direct_auto_type_cmd(*state_, windows, services_.keyboard, item_,
                                             AutoTypeSequence::PasswordOnly, false);
  // Restored before the first assertion, because a failing ASSERT leaves the function at once and
  // would leak the changed target and environment into later tests.
  platform::last_target_hwnd().exchange(old_window);
  platform::last_target_pid().exchange(old_pid);
  for (const SavedEnvironment& entry : saved) {
    if (entry.value) ::setenv(entry.name.c_str(), entry.value->c_str(), 1);
  }

  ASSERT_TRUE(target);
  // There are two layers to look through: the lookup succeeded, and it also holds a target. An
  // empty inner value would mean that nothing was remembered.
  ASSERT_TRUE(target->has_value());
  EXPECT_EQ((*target)->hwnd, kClosed);
  EXPECT_EQ((*target)->pid, 4242u);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kTargetWindowClosedText);
  EXPECT_TRUE(typed().empty());

  // With handle and process id both zero, the lookup still succeeds but its inner value is empty.
  platform::last_target_hwnd().exchange(0);
  platform::last_target_pid().exchange(0);
  EXPECT_FALSE(*PlatformTargetWindows().last_target_window());
  platform::last_target_hwnd().exchange(old_window);
  platform::last_target_pid().exchange(old_pid);
}

TEST_F(AutoTypeCommand, DispatcherRefusesABadSequenceBeforeTheBody) {
  CommandContext context{state_, app_, services_.bundle};
  // The item id is valid, so the sequence name is the one argument that can be refused.
  auto payload = json::read_json_text<json::Value>(R"({"itemId":")" + item_ +
                                                   R"(","sequence":"typeAll","pressEnter":false})");
  ASSERT_TRUE(payload);
  state_->last_activity = 0;
  auto result = perform_direct_auto_type_cmd_entry(
      CommandArgs("perform_direct_auto_type_cmd", *payload), context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("invalid args `sequence` for command "
                                 "`perform_direct_auto_type_cmd`: unknown variant `typeAll`",
                                 0),
            0u)
      << result.error();
  // Still zero: the body stamps activity before its checks, so an unstamped time shows that the
  // body never ran.
  EXPECT_EQ(state_->last_activity.load(), 0u);
  EXPECT_TRUE(windows().activations.empty());
}

// These tests go through the command's entry function with JSON text, so reading the arguments is
// covered along with the copy. Time moves only when a test advances the manual timers.
class CopyConcealed : public korvala::desktop::testing::VaultCommandTest {
 protected:
  CommandResult copy(std::string args_json) {
    auto payload = json::read_json_text<json::Value>(args_json);
    EXPECT_TRUE(payload);
    CommandContext context{state_, app_, services_.bundle};
    return copy_concealed_cmd_entry(CommandArgs("copy_concealed_cmd", *payload), context);
  }
  korvala::desktop::testing::FakeClipboard& clipboard() { return services_.clipboard_access; }
  korvala::desktop::testing::ManualTimers& timers() { return services_.timers; }
};

TEST_F(CopyConcealed, TtlArgumentSetsTheWipe) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string args;
    std::optional<std::uint64_t> wipe_after;  // seconds; none: never wiped by a timer
  };
  // A missing and a null ttlSeconds both give 15 seconds, 0 arms no timer at all, and the last row
  // is the largest value that fits in 64 bits.
  const Case cases[] = {
      {R"({"value":"s3cret"})", 15},
      {R"({"value":"s3cret","ttlSeconds":null})", 15},
      {R"({"value":"s3cret","ttlSeconds":1})", 1},
      {R"({"value":"s3cret","ttlSeconds":0})", std::nullopt},
      {R"({"value":"s3cret","ttlSeconds":18446744073709551615})", kMax},
  };
  for (const Case& c : cases) {
    // Timers left by the row before would otherwise be counted here: the row with 0 needs an empty
    // list, and delays[0] must be the delay of this copy.
    services_.timers.pending.clear();
    services_.timers.delays.clear();
    ASSERT_TRUE(copy(c.args)) << c.args;
    EXPECT_EQ(clipboard().contents, "s3cret") << c.args;
    if (!c.wipe_after) {
      EXPECT_TRUE(timers().pending.empty()) << c.args;
      continue;
    }
    ASSERT_EQ(timers().delays.size(), 1u);
    // Never more than a day at a time: u64 seconds would overflow into an immediate wipe.
    EXPECT_GT(timers().delays[0], milliseconds(0)) << c.args;
    EXPECT_LE(timers().delays[0], milliseconds(kLongestWipeStepSeconds * 1000)) << c.args;
    if (*c.wipe_after <= kLongestWipeStepSeconds) {
      // Checks both sides of the limit. For 15 seconds the text must still be there at 14,999 ms
      // and be gone at 15,000 ms.
      timers().advance(milliseconds(*c.wipe_after * 1000 - 1));
      EXPECT_EQ(clipboard().contents, "s3cret") << c.args;
      timers().advance(milliseconds(1));
      EXPECT_FALSE(clipboard().contents) << c.args;
    } else {
      // After three full steps the huge time is far from used up, so the text stays and exactly
      // one follow-up timer waits.
      timers().advance(milliseconds(3 * kLongestWipeStepSeconds * 1000));
      EXPECT_EQ(clipboard().contents, "s3cret") << c.args;
      EXPECT_EQ(timers().pending.size(), 1u) << "re-armed";
    }
  }
}

TEST_F(CopyConcealed, RefusedTtlAndFailedCopy) {
  // A negative number, a fraction and a number written as text are each refused while the
  // arguments are read.
  for (std::string bad : {R"({"value":"x","ttlSeconds":-1})", R"({"value":"x","ttlSeconds":2.5})",
                          R"({"value":"x","ttlSeconds":"15"})"}) {
    auto result = copy(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().rfind("invalid args `ttlSeconds` for command `copy_concealed_cmd`", 0),
              0u);
  }
  EXPECT_EQ(clipboard().generation, 0u);  // refused before the body

  ASSERT_TRUE(copy(R"({"value":"first"})"));
  clipboard().failure = "Could not open Windows Clipboard";
  auto failed = copy(R"({"value":"second"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not open Windows Clipboard");
  EXPECT_EQ(clipboard().generation, 2u);  // bumped all the same: the first wipe is cancelled
  // This is when the first copy's wipe would have been due.
  timers().advance(milliseconds(15'000));
  EXPECT_EQ(clipboard().wipes, 0);
}

TEST_F(CopyConcealed, OnlyTheLatestCopyIsWipedAndALockCancelsIt) {
  ASSERT_TRUE(copy(R"({"value":"one"})"));
  timers().advance(milliseconds(5'000));
  ASSERT_TRUE(copy(R"({"value":"two"})"));
  timers().advance(milliseconds(10'000));  // the first copy's time
  EXPECT_EQ(clipboard().contents, "two");
  timers().advance(milliseconds(5'000));  // 20 s after the first copy
  EXPECT_FALSE(clipboard().contents);
  // One wipe in total, so the timer of the first copy did nothing when its time came at 15
  // seconds.
  EXPECT_EQ(clipboard().wipes, 1);

  ASSERT_TRUE(copy(R"({"value":"three"})"));
  clipboard().lock();
  // Set after the lock, so that a timer still acting for "three" would be caught destroying text
  // that is not ours.
  clipboard().contents = "another program's";
  timers().advance(milliseconds(15'000));
  EXPECT_EQ(clipboard().contents, "another program's");
}

TEST_F(CopyConcealed, ExitClearsOnlyAPendingWipe) {
  ASSERT_TRUE(copy(R"({"value":"timed"})"));
  services_.clipboard.clear_pending_wipe_at_exit();
  EXPECT_FALSE(clipboard().contents);

  ASSERT_TRUE(copy(R"({"value":"timed"})"));
  // The copy without a time limit replaces the pending wipe of "timed", so nothing is left for the
  // exit to clear.
  ASSERT_TRUE(copy(R"({"value":"kept","ttlSeconds":0})"));
  services_.clipboard.clear_pending_wipe_at_exit();
  EXPECT_EQ(clipboard().contents, "kept");

  ASSERT_TRUE(copy(R"({"value":"wiped in time","ttlSeconds":1})"));
  // The wipe has run by now and is no longer pending. The exit must therefore leave alone whatever
  // was copied since.
  timers().advance(milliseconds(1'000));
  clipboard().contents = "another program's";
  services_.clipboard.clear_pending_wipe_at_exit();
  EXPECT_EQ(clipboard().contents, "another program's");
}

}  // namespace
