// The session helpers and the session and preference commands.
#include "session_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/platform/browsers.h"
#include "korvala/platform/clipboard.h"
#include "korvala/platform/hardware_vault.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace korvala::desktop;
using korvala::desktop::testing::DataFolder;
using korvala::desktop::testing::FakeAppHandle;
using korvala::desktop::testing::FakeServices;
using korvala::desktop::testing::read_file;

namespace {

// Each test gets a fresh data folder, a fake app handle that records windows and events, fake
// services, and a session state. The constructor body runs after the members are built, so the
// DataFolder is in place before the default preferences are taken from the environment.
class SessionCommands : public ::testing::Test {
 protected:
  SessionCommands() {
    AppPreferences preferences = default_preferences(process_environment());
    // A made-up locale: a snapshot that shows it must have read it from the state's preferences.
    preferences.locale = "xx-custom";
    state_ = std::make_shared<AppSessionState>(preferences,
                                               new_vault_engine_handle(preferences.vaultPath));
  }

  // Copies the preferences out under their mutex, so a test compares a stable value and holds no
  // lock while it does.
  AppPreferences preferences() {
    std::lock_guard lock(state_->preferences_mutex);
    return state_->preferences;
  }

  DataFolder data_;
  FakeAppHandle app_;
  FakeServices services_;
  std::shared_ptr<AppSessionState> state_;
};

TEST_F(SessionCommands, BootstrapWritesTheSnapshotInKeyOrder) {
  // Zeroed so that the last check proves the command itself recorded activity.
  state_->last_activity = 0;
  CommandContext context{state_, app_, services_.bundle};
  const korvala::json::Value no_args;
  std::string json(
      get_session_bootstrap_entry(CommandArgs("get_session_bootstrap", no_args), context)
          .value()
          .view());
  // The path and the browser fields go into the expected text unescaped, which holds as long as
  // they contain nothing that JSON has to escape.
  std::string path = preferences().vaultPath;
  EXPECT_EQ(
      json, "{\"vaultPath\":\"" + path +
                "\",\"vaultExists\":false,\"keyfilePath\":null,\"isUnlocked\":false,"
                "\"windowsHelloAvailable\":false,\"windowsHelloEnrolled\":false,"
                "\"locale\":\"xx-custom\",\"autoLockMinutes\":5,\"screenShieldEnabled\":true,"
                "\"ipcBridgeEnabled\":false,\"installedBrowsers\":" +
                [] {
                  // The browsers depend on the machine, so the expected list comes from the same
                  // detection call instead of fixed text.
                  std::string list = "[";
                  for (const auto& b : korvala::platform::detect_installed_browsers()) {
                    // The opening bracket alone has size 1, so no comma precedes the first
                    // browser: none gives [], two give [{...},{...}].
                    if (list.size() > 1) list += ",";
                    list += "{\"id\":\"" + b.id + "\",\"name\":\"" + b.name + "\",\"exePath\":\"" +
                            b.exePath + "\",\"supportsIncognito\":true}";
                  }
                  return list + "]";
                }() +
                "}");
  EXPECT_GT(state_->last_activity.load(), 0u);
}

TEST_F(SessionCommands, BootstrapSeesFoldersKeyfileAndQuickUnlockToken) {
  // A folder at the vault path is enough for vaultExists: the snapshot asks whether something is
  // there, not whether it is a vault file.
  fs::path vault_folder = data_.path() / "vault-is-a-folder";
  fs::create_directories(vault_folder);
  {
    std::lock_guard lock(state_->preferences_mutex);
    state_->preferences.vaultPath = vault_folder.string();
    // The blanks are deliberate. The snapshot hands the stored text back untrimmed, while
    // read_optional_keyfile trims it when the file is read.
    state_->preferences.keyfilePath = "  /keys/a.krkey ";
  }
  SessionBootstrapDto snapshot = build_session_bootstrap(*state_);
  EXPECT_TRUE(snapshot.vaultExists);
  EXPECT_EQ(snapshot.keyfilePath, std::optional<std::string>("  /keys/a.krkey "));
  EXPECT_FALSE(snapshot.windowsHelloEnrolled);

  // The token path is derived from the vault path. The temporary stream closes at the end of this
  // statement, so the file is on disk when the next snapshot looks for it.
  std::ofstream(korvala::platform::hardware_token_path(vault_folder)) << "{}";
  EXPECT_TRUE(build_session_bootstrap(*state_).windowsHelloEnrolled);
}

TEST_F(SessionCommands, ClearSelectedKeyfileRewritesThePreferencesEvenWithoutOne) {
  // No keyfile is selected yet, and the preferences file must still appear, holding exactly what
  // serializing the in-memory preferences gives.
  clear_selected_keyfile(*state_);
  ASSERT_TRUE(fs::exists(data_.preferences_file()));
  EXPECT_EQ(read_file(data_.preferences_file()), serialize_preferences(preferences()));

  {
    std::lock_guard lock(state_->preferences_mutex);
    state_->preferences.keyfilePath = "/keys/Personal.krkey";
  }
  // Clearing the keyfile does not count as user activity, so this zero must survive the call and
  // the idle time keeps running.
  state_->last_activity = 0;
  clear_selected_keyfile(*state_);
  EXPECT_FALSE(preferences().keyfilePath.has_value());
  // Parsing the file back and comparing whole preferences shows that memory and disk agree after
  // the change, in the other fields too.
  EXPECT_EQ(parse_preferences(read_file(data_.preferences_file())), preferences());
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

TEST_F(SessionCommands, LockingALockedSessionStillWipesClipboardClosesAssistAndEmits) {
  state_->active_assist_item = korvala::Uuid{};
  // The counter comes from a free function and is not reset by the fixture, so the test measures
  // its rise: two locks must add exactly 2.
  const std::uint64_t generation = korvala::platform::clipboard_generation().load();
  state_->last_activity = 0;
  lock_vault_cmd(app_, *state_);
  // The second call finds the session already locked. It must still wipe the clipboard, close the
  // assist window and emit, so no step may hang on the vault having been open.
  lock_vault_cmd(app_, *state_);
  EXPECT_EQ(korvala::platform::clipboard_generation().load(), generation + 2);
  EXPECT_FALSE(state_->active_assist_item.has_value());
  EXPECT_EQ(app_.closed, (std::vector<std::string>{"login-assist", "login-assist"}));
  ASSERT_EQ(app_.events.size(), 2u);
  EXPECT_EQ(app_.events[0], (std::pair<std::string, std::string>{"vault-locked", "null"}));
  EXPECT_FALSE(vault_engine_is_unlocked(current_vault_engine(*state_)));
  // Locking is not activity either: the zero set before the two calls has to be left alone.
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

TEST_F(SessionCommands, LockingAnUnlockedVaultWipesItsKeysAndTheSnapshotSaysSo) {
  // Lowers the key derivation cost so that creating a vault stays quick. The slot minimum is
  // lowered to the same values, so the cheap parameters do not fall below it.
  korvala::test_seams::set_new_vault_argon2id_params(korvala::Argon2idParams{1, 8, 1});
  korvala::test_seams::set_minimum_slot_argon2id_params(korvala::Argon2idParams{1, 8, 1});
  fs::path vault = data_.path() / "Personal.krvault";
  auto created = korvala::create_vault(vault, "correct horse battery", std::nullopt, std::nullopt);
  // The overrides outlive the test unless they are reset. That happens before the assertion,
  // because a failing ASSERT returns from the test and would leave them set for later ones.
  korvala::test_seams::set_new_vault_argon2id_params(std::nullopt);
  korvala::test_seams::set_minimum_slot_argon2id_params(std::nullopt);
  ASSERT_TRUE(created) << korvala::vault_error_to_string(created.error());
  {
    std::lock_guard lock(state_->vault_engine_mutex);
    // create_vault hands back an engine that is already unlocked, as the open snapshot below
    // confirms. Installing it in the state makes it the session's vault.
    state_->vault_engine = created.value();
  }
  {
    std::lock_guard lock(state_->preferences_mutex);
    state_->preferences.vaultPath = vault.string();
  }
  SessionBootstrapDto open = get_session_bootstrap(*state_);
  EXPECT_TRUE(open.isUnlocked);
  EXPECT_TRUE(open.vaultExists);

  lock_vault_cmd(app_, *state_);
  // The engine is asked directly as well as through the snapshot, so a snapshot that merely
  // reported "locked" over an engine with live keys would not pass.
  EXPECT_FALSE(korvala::is_vault_unlocked(*current_vault_engine(*state_)));
  EXPECT_FALSE(get_session_bootstrap(*state_).isUnlocked);
  EXPECT_EQ(app_.events.back().first, "vault-locked");
}

TEST_F(SessionCommands, UpdatePreferencesStoresAppliesAndAnswersTheNewSnapshot) {
  {
    std::lock_guard lock(state_->preferences_mutex);
    // A keyfile is set because the update call has no argument for it. The comparison with
    // `before` then proves the call leaves it alone.
    state_->preferences.keyfilePath = "/keys/k.krkey";
  }
  const AppPreferences before = preferences();
  // Zero minutes is a legal value and is stored as it is. In the watcher's tests it means the
  // vault is not locked for idleness.
  SessionBootstrapDto snapshot =
      update_preferences_cmd(app_, services_.cli_bridge, state_, "ja", 0, false, false);

  // Starting from the old copy and changing three fields makes the comparison strict: any other
  // field the update touched would show up as a difference.
  AppPreferences expected = before;
  expected.locale = "ja";
  expected.autoLockMinutes = 0;
  expected.screenShieldEnabled = false;
  EXPECT_EQ(preferences(), expected);
  EXPECT_EQ(parse_preferences(read_file(data_.preferences_file())), expected);
  EXPECT_EQ(snapshot.locale, "ja");
  EXPECT_EQ(snapshot.autoLockMinutes, 0u);
  EXPECT_FALSE(snapshot.screenShieldEnabled);
  EXPECT_EQ(snapshot.vaultPath, before.vaultPath);
  EXPECT_EQ(snapshot.keyfilePath, before.keyfilePath);
  EXPECT_EQ(snapshot.installedBrowsers.size(),
            korvala::platform::detect_installed_browsers().size());
  // The screen shield went to the main window only.
  EXPECT_EQ(app_.asked_for_window, std::vector<std::string>{"main"});
  // The bridge was off and stays off, so no thread may have been started.
  EXPECT_TRUE(services_.cli_bridge.started.empty());
}

TEST_F(SessionCommands, BridgeSwitchStartsOneThreadAndStopsItsFlag) {
  update_preferences_cmd(app_, services_.cli_bridge, state_, "vi", 5, true, true);
  // The same call again finds the bridge on and must not start a second thread beside the first.
  update_preferences_cmd(app_, services_.cli_bridge, state_, "vi", 5, true, true);
  ASSERT_EQ(services_.cli_bridge.started.size(), 1u);
  std::shared_ptr<std::atomic<bool>> first = services_.cli_bridge.started[0];
  EXPECT_TRUE(first->load());
  // Compares pointers, not values: the state and the started thread have to share one flag, or
  // clearing it later would not reach the thread.
  EXPECT_EQ(state_->ipc_bridge_run_flag, first);

  update_preferences_cmd(app_, services_.cli_bridge, state_, "vi", 5, true, false);
  // The state lets go of the flag, but `first` and the fake's list still own it, just as a running
  // thread would. It must read false by then, since that is how the thread learns to stop.
  EXPECT_FALSE(first->load());
  EXPECT_EQ(state_->ipc_bridge_run_flag, nullptr);
  set_ipc_bridge_enabled(services_.cli_bridge, state_, false);  // off while off changes nothing
  EXPECT_EQ(services_.cli_bridge.started.size(), 1u);

  set_ipc_bridge_enabled(services_.cli_bridge, state_, true);
  ASSERT_EQ(services_.cli_bridge.started.size(), 2u);
  // A restart needs a new flag. Setting the old one back to true could revive an earlier thread
  // that had not yet noticed the stop, and two would run.
  EXPECT_NE(services_.cli_bridge.started[1], first);
  EXPECT_TRUE(services_.cli_bridge.started[1]->load());
  EXPECT_FALSE(first->load());
}

TEST_F(SessionCommands, BridgeThatCannotStartStillCountsAsOn) {
  // The fake still records each attempt in `started` when it reports failure. The run flag is kept
  // after the failed start, so the second call sees the bridge as on and makes no new attempt.
  services_.cli_bridge.succeeds = false;
  set_ipc_bridge_enabled(services_.cli_bridge, state_, true);
  set_ipc_bridge_enabled(services_.cli_bridge, state_, true);
  EXPECT_EQ(services_.cli_bridge.started.size(), 1u);
  ASSERT_NE(state_->ipc_bridge_run_flag, nullptr);
  EXPECT_TRUE(state_->ipc_bridge_run_flag->load());
}

TEST(ReadOptionalKeyfile, BlankMeansNoneAndErrorsQuoteTheTrimmedPath) {
  DataFolder data;
  fs::path key = data.path() / "a key.krkey";
  // The explicit length matters: the data starts with a zero byte, and a string built from the
  // bare literal would be empty, turning this into the empty-file case.
  std::ofstream(key, std::ios::binary) << std::string("\0\x01\x02", 3);
  fs::path empty = data.path() / "empty.krkey";
  // Opening the stream for writing already creates the file, so it exists with zero bytes.
  std::ofstream(empty).flush();
  fs::path missing = data.path() / "missing.krkey";

  // The outer result says the call succeeded, the inner optional says whether there is a keyfile.
  // Blank input is a success without a keyfile, not an error.
  EXPECT_FALSE(read_optional_keyfile(std::nullopt).value().has_value());
  EXPECT_FALSE(read_optional_keyfile("").value().has_value());
  EXPECT_FALSE(read_optional_keyfile(" \t\n ").value().has_value());

  // Blanks around the path go, but the one inside "a key.krkey" has to stay or the file would not
  // be found.
  auto bytes = read_optional_keyfile("  " + key.string() + "\t");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(bytes.value().has_value());
  EXPECT_EQ(*bytes.value(), (korvala::SecureBytes{0, 1, 2}));

  auto none = read_optional_keyfile(empty.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Selected .krkey keyfile is empty.");

  auto failed = read_optional_keyfile(" " + missing.string() + " ");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not read .krkey keyfile '" + missing.string() +
                                "': No such file or directory (os error 2)");

  // What someone could swap in for the keyfile is refused at once, without reading it.
  const fs::path fifo = data.path() / "pipe.krkey";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. A
  // reader that opened it the plain way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = data.path() / "huge.krkey";
  std::ofstream(huge).flush();
  // One byte past the limit, made by extending the file, so no data has to be written for it.
  fs::resize_file(huge, kKeyfileSizeLimit + 1);  // sparse
  const std::vector<std::pair<fs::path, std::string>> refused = {
      {data.path(), "Is a directory (os error 21)"},
      {fifo, "Not a regular file"},
      {huge, "File too large (os error 27)"},
  };
  for (const auto& [file, reason] : refused) {
    auto refusal = read_optional_keyfile(file.string());
    ASSERT_FALSE(refusal) << file;
    EXPECT_EQ(refusal.error(), "Could not read .krkey keyfile '" + file.string() + "': " + reason);
  }
  // The limit itself is allowed: the same file, one byte shorter, is read in full.
  fs::resize_file(huge, kKeyfileSizeLimit);
  auto largest = read_optional_keyfile(huge.string());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest.value()->size(), kKeyfileSizeLimit);
}

TEST(NowUnixSecs, DropsFractionsAndCountsNothingBefore1970) {
  using namespace std::chrono;
  // The 999 milliseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(unix_secs_at(system_clock::time_point(milliseconds(1'700'000'000'999))),
            1'700'000'000u);
  // An hour before 1970 is -3600 seconds. Converted straight to an unsigned number it would wrap
  // to a huge time, so the result stops at 0.
  EXPECT_EQ(unix_secs_at(system_clock::time_point(seconds(-3600))), 0u);
  EXPECT_GT(now_unix_secs(), 1'700'000'000u);
}

}  // namespace
