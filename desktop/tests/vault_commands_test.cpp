// Choosing files, creating a vault, unlocking by password and by quick unlock, and the
// failed-unlock rule, over real vault files with cheap Argon2 costs.
#include "vault_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "korvala/json/value.h"
#include "korvala/platform/hardware_vault.h"
#include "vault_fixture.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::count_rows;
using korvala::desktop::testing::mode_of;
using korvala::desktop::testing::read_file;
using korvala::platform::testing::Gesture;

namespace {

// One test pastes this unescaped into JSON text, so it must stay free of quotes and backslashes.
// It also has no outer white space, which the decoy test relies on when it adds some.
const std::string kMaster = "correct horse battery";
// Wrong passwords, a left-out keyfile and a stale quick-unlock token share this one text, so tests
// tell the cases apart by the failure count and the token.
const std::string kInvalidCredentials = "Invalid master password or .krkey keyfile";
const std::string kLocked = "Vault is currently locked";

// A text that does not parse is recorded as a failure, but the test goes on with a default value:
// EXPECT is used because ASSERT cannot return from a function with a result.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : json::Value();
}

// Counts direct entries, folders included, without going deeper. A missing folder makes the
// iterator throw, which fails the test instead of counting as 0.
std::size_t entries_in(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// The helpers call the blocking commands on the test's own thread, so state, files and preferences
// can be checked as soon as they return.
class VaultCommands : public korvala::desktop::testing::VaultCommandTest {
 protected:
  Expected<SessionBootstrapDto, std::string> create(
      const std::string& master = kMaster, std::optional<std::string> decoy = std::nullopt,
      std::optional<std::string> keyfile = std::nullopt,
      std::optional<std::string> path = std::nullopt) {
    CreateVaultArguments arguments;
    // The path goes through as text exactly as given, so a test can pass outer spaces and see how
    // the command treats them.
    arguments.vault_path = path ? *path : vault_.string();
    arguments.master_password = SecretText(master);
    arguments.keyfile_path = std::move(keyfile);
    if (decoy) arguments.decoy_password = SecretText(*decoy);
    return create_new_vault_blocking(state_, arguments);
  }
  // Without further arguments this tries the fixture's own vault with no keyfile; a keyfile used
  // at creation has to be passed again.
  Expected<SessionBootstrapDto, std::string> unlock(
      const std::string& password, std::optional<std::string> keyfile = std::nullopt,
      std::optional<std::string> path = std::nullopt) {
    return unlock_vault_blocking(state_, path ? *path : vault_.string(), SecretText(password),
                                 keyfile);
  }
  // Enrols the open vault in quick unlock and locks it again.
  void enrol_and_lock() {
    auto enrolled = toggle_windows_hello_cmd(*state_, true);
    // A failing ASSERT leaves just this helper, not the calling test, which then goes on with the
    // vault still open.
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error();
    ASSERT_TRUE(*enrolled);
    lock_vault_session(app_, *state_);
  }
  fs::path write_keyfile(const std::string& name, const std::string& content) {
    fs::path path = data_.path() / name;
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Looks at the token of the fixture's default vault, whichever vault the session has open.
  bool token() { return platform::has_hardware_token(vault_); }
  bool decoy_open() {
    return engine()->with_state([](VaultEngineState& s) { return s.is_decoy_partition; });
  }
};

// --- Creation -------------------------------------------------------------------------------

TEST_F(VaultCommands, CreationCountsCharactersNotBytes) {
  // Seven and eight letters of two or three bytes each in UTF-8.
  auto refused = create("ăâđêôơư");
  // Seven letters of two bytes each make 14 bytes, so a limit counted in bytes would have let this
  // password through.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Master Password must be at least 8 characters.");
  EXPECT_FALSE(fs::exists(vault_));

  {
    std::lock_guard lock(state_->failed_unlock_attempts_mutex);
    // Starts from 2 so that the 0 expected below shows that a successful creation resets the
    // count, not that it was untouched.
    state_->failed_unlock_attempts = 2;
  }
  auto created = create("ăâđêôơưế");
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_TRUE(created->isUnlocked);
  EXPECT_TRUE(created->vaultExists);
  EXPECT_EQ(created->vaultPath, vault_.string());
  EXPECT_EQ(failed_unlocks(), 0u);
  EXPECT_EQ(mode_of(vault_), 0600u);
  EXPECT_EQ(engine()->path(), vault_);
  EXPECT_NE(read_file(data_.preferences_file()).find(vault_.string()), std::string::npos);
}

TEST_F(VaultCommands, DecoyOfWhiteSpaceGivesTheFillerSlot) {
  struct Case {
    std::optional<std::string> decoy;
    std::int64_t records;
  };
  // A real decoy adds one record, 10 instead of 9, while white space gives the same 9 as no decoy.
  // The slot count is 2 in all three cases, so it does not tell them apart.
  const Case cases[] = {
      {std::nullopt, 9}, {std::string(" \t "), 9}, {std::string("decoy words"), 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoy.value_or("none"));
    // Each round creates over the vault of the round before; the counts would add up if the old
    // file were not replaced.
    ASSERT_TRUE(create(kMaster, c.decoy).has_value());
    EXPECT_EQ(count_rows(vault_, "SELECT COUNT(*) FROM vault_records;"), c.records);
    EXPECT_EQ(count_rows(vault_, "SELECT COUNT(*) FROM vault_slots;"), 2);
  }
}

TEST_F(VaultCommands, DecoyEqualToTheMasterIsRefusedBeforeTouchingTheDisk) {
  // Two folder levels are missing, so any folder made before the password check would show up as
  // "new" under the data folder.
  const fs::path inside_missing_folder = data_.path() / "new" / "folder" / "v.krvault";
  const VaultEngineHandle before = engine();
  // Two spaces in front and a line break behind: after cutting, the decoy equals the master.
  auto refused =
      create(kMaster, "  " + kMaster + "\n", std::nullopt, inside_missing_folder.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Decoy password must not match primary master password");
  EXPECT_FALSE(fs::exists(data_.path() / "new"));
  // Handles are compared, not paths: the refusal must not have swapped the engine.
  EXPECT_EQ(engine(), before);
  EXPECT_FALSE(fs::exists(data_.preferences_file()));

  // Only the decoy is cut: a master with its own spaces differs from the cut decoy.
  ASSERT_TRUE(create(" " + kMaster + " ", kMaster).has_value());
}

TEST_F(VaultCommands, FoldersMadeForTheDefaultVaultAreUserOnlyWhateverTheUmask) {
  const fs::path ours = data_.path() / "Korvala" / "Vaults" / "Personal.krvault";
  const fs::path chosen = data_.path() / "Chosen" / "Mine.krvault";
  const mode_t previous_mask = ::umask(0);
  auto in_ours = create(kMaster, std::nullopt, std::nullopt, ours.string());
  auto in_chosen = create(kMaster, std::nullopt, std::nullopt, chosen.string());
  ::umask(previous_mask);
  ASSERT_TRUE(in_ours.has_value()) << in_ours.error();
  ASSERT_TRUE(in_chosen.has_value()) << in_chosen.error();
  EXPECT_EQ(mode_of(ours.parent_path()), 0700u);
  EXPECT_EQ(mode_of(ours.parent_path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(ours), 0600u);
  EXPECT_EQ(mode_of(chosen), 0600u);
  // A folder the user chose is left to the user's umask.
  EXPECT_EQ(mode_of(chosen.parent_path()), 0777u);
}

TEST_F(VaultCommands, FolderAtThePathIsAnIoError) {
  // Puts a folder at the very path where the vault file should go, so the new file cannot take its
  // place.
  fs::create_directories(vault_);
  auto refused = create();
  ASSERT_FALSE(refused.has_value());
  // Finding the prefix at position 0 means "starts with"; the rest is the system's wording and is
  // left open.
  EXPECT_EQ(refused.error().rfind("I/O error: ", 0), 0u) << refused.error();
  EXPECT_TRUE(fs::is_directory(vault_));
}

TEST_F(VaultCommands, CreationReplacesAVaultAndAFailedOneLeavesItIntact) {
  ASSERT_TRUE(create("first password").has_value());
  ASSERT_TRUE(create("second password").has_value());
  lock_vault_session(app_, *state_);
  // The first password no longer opens anything, so the second creation replaced the file instead
  // of adding to it.
  EXPECT_EQ(unlock("first password").error(), kInvalidCredentials);
  ASSERT_TRUE(unlock("second password").has_value());
  // The vault is open from here on; its engine and the preferences are kept to compare with after
  // the failed creation.
  const VaultEngineHandle before = engine();
  const std::string preferences_before = read_file(data_.preferences_file());

  // The random source fails once the new file is being written: tests run as root, so
  // permissions could not stop the write.
  int draws = 0;
  // Draws one to three succeed and the fourth fails. The draw number goes into the bytes so that
  // draws differ: the first gives 1, 8, 15 and the second 2, 9, 16.
  test_seams::set_random_source([&draws](std::uint8_t* out, std::size_t count) {
    if (++draws > 3) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + draws);
    return true;
  });
  auto failed = create("third password", std::nullopt, std::nullopt, "  " + vault_.string() + "  ");
  // Puts the normal source back before the checks, since a failing ASSERT would return from the
  // test, and before the unlock at the end.
  test_seams::set_random_source(nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Cryptographic error: CSPRNG random generation failed");
  EXPECT_EQ(entries_in(vault_.parent_path()), 1u);  // no half-built file left beside it
  // The failed creation must leave the running session alone too: same engine, still unlocked,
  // preferences unchanged byte for byte.
  EXPECT_EQ(engine(), before);
  EXPECT_TRUE(is_vault_unlocked(*before));
  EXPECT_EQ(read_file(data_.preferences_file()), preferences_before);
  lock_vault_session(app_, *state_);
  // Opening with the second password from a locked state proves that the file on disk survived,
  // not just the state in memory.
  ASSERT_TRUE(unlock("second password").has_value());
}

TEST_F(VaultCommands, StoredKeyfilePathKeepsItsSpaces) {
  const fs::path keyfile = write_keyfile("my key.krkey", "0123456789");
  // With its outer spaces this text is not the file's real path, so creation succeeds only if the
  // spaces are cut for reading, while the preference keeps them.
  const std::string typed = "  " + keyfile.string() + " ";
  ASSERT_TRUE(create(kMaster, std::nullopt, typed).has_value());
  EXPECT_EQ(preferences().keyfilePath, typed);
  lock_vault_session(app_, *state_);
  // The stored keyfile path is not used on its own: without the keyfile argument the right
  // password is refused.
  EXPECT_EQ(unlock(kMaster).error(), kInvalidCredentials);
  ASSERT_TRUE(unlock(kMaster, typed).has_value());
}

TEST_F(VaultCommands, KeyfileThatCannotBeReadStopsCreation) {
  const fs::path missing = data_.path() / "gone.krkey";
  auto refused = create(kMaster, std::nullopt, missing.string());
  ASSERT_FALSE(refused.has_value());
  // The message quotes the path; what follows the colon is the system's reason and is not
  // compared.
  EXPECT_EQ(refused.error().rfind("Could not read .krkey keyfile '" + missing.string() + "': ", 0),
            0u);
  // An empty keyfile can be read but is refused with its own message, and neither attempt may
  // leave a vault file behind.
  auto empty = create(kMaster, std::nullopt, write_keyfile("empty.krkey", "").string());
  EXPECT_EQ(empty.error(), "Selected .krkey keyfile is empty.");
  EXPECT_FALSE(fs::exists(vault_));
}

TEST_F(VaultCommands, OptionalArgumentsSentAsNullBehaveAsAbsent) {
  CommandContext context{state_, app_, services_.bundle};
  const std::string base =
      R"("vaultPath":")" + vault_.string() + R"(","masterPassword":")" + kMaster + "\"";
  const json::Value with_nulls = parse("{" + base + R"(,"keyfilePath":null,"decoyPassword":null})");
  auto created =
      create_new_vault_cmd_entry(CommandArgs("create_new_vault_cmd", with_nulls), context);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_NE(created->view().find("\"isUnlocked\":true"), std::string::npos);
  EXPECT_EQ(preferences().keyfilePath, std::nullopt);
  EXPECT_EQ(count_rows(vault_, "SELECT COUNT(*) FROM vault_records;"), 9);

  const json::Value wrong_type = parse("{" + base + R"(,"decoyPassword":5})");
  auto refused =
      create_new_vault_cmd_entry(CommandArgs("create_new_vault_cmd", wrong_type), context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().rfind("invalid args `decoyPassword` for command `create_new_vault_cmd`: ", 0),
      0u);

  const json::Value unlock_args =
      parse(R"({"vaultPath":")" + vault_.string() + R"(","masterPassword":")" + kMaster +
            R"(","keyfilePath":null})");
  lock_vault_session(app_, *state_);
  EXPECT_TRUE(
      unlock_vault_cmd_entry(CommandArgs("unlock_vault_cmd", unlock_args), context).has_value());
}

// --- Unlocking ------------------------------------------------------------------------------

TEST_F(VaultCommands, ThirdWrongPasswordInARowRemovesTheTokenAndSuccessStartsAgain) {
  ASSERT_TRUE(create().has_value());
  enrol_and_lock();
  // Two failures stay below the limit of three, so the token survives and the count stands at 2.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(unlock("wrong").error(), kInvalidCredentials);
  EXPECT_TRUE(token());
  EXPECT_EQ(failed_unlocks(), 2u);
  ASSERT_TRUE(unlock(kMaster).has_value());
  EXPECT_EQ(failed_unlocks(), 0u);

  // Without the reset by the successful unlock these would be failures three and four, and the
  // token would already be gone.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(unlock("wrong").has_value());
  EXPECT_TRUE(token());
  EXPECT_FALSE(unlock("wrong").has_value());
  EXPECT_FALSE(token());
  EXPECT_EQ(failed_unlocks(), 3u);
  // Removal covers both halves: the token file and the key held by the quick-unlock backend.
  EXPECT_FALSE(hello_.credentials().has_key(platform::hardware_key_name(vault_)));
  // Further failures remove it again, with nothing left to remove.
  EXPECT_FALSE(unlock("wrong").has_value());
  // The count keeps rising past the limit, from 3 to 4, instead of starting again when the token
  // is removed.
  EXPECT_EQ(failed_unlocks(), 4u);
}

TEST_F(VaultCommands, FailedUnlockCountIsSharedByAllVaultPaths) {
  const fs::path other = data_.path() / "Vaults" / "Other.krvault";
  ASSERT_TRUE(create(kMaster, std::nullopt, std::nullopt, other.string()).has_value());
  // Created last so that it is the open vault, which is the one enrol_and_lock enrols and token()
  // looks at.
  ASSERT_TRUE(create().has_value());
  enrol_and_lock();
  // Two failures on the other vault and one on this one make three, so this vault's token goes
  // after a single wrong password of its own.
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(unlock("wrong", std::nullopt, other.string()).has_value());
  EXPECT_TRUE(token());
  EXPECT_FALSE(unlock("wrong").has_value());
  EXPECT_FALSE(token());
}

TEST_F(VaultCommands, WhatCountsAsAFailedUnlock) {
  ASSERT_TRUE(create().has_value());
  lock_vault_session(app_, *state_);
  // An unreadable keyfile is no attempt; a path with no vault at it is one.
  EXPECT_FALSE(unlock(kMaster, (data_.path() / "gone.krkey").string()).has_value());
  EXPECT_EQ(failed_unlocks(), 0u);
  auto missing = unlock(kMaster, std::nullopt, (data_.path() / "nothing.krvault").string());
  // A missing file gives the format message instead of a "not found" one, and still raises the
  // count to 1.
  EXPECT_EQ(missing.error(), "Invalid .krvault format or incompatible version");
  EXPECT_EQ(failed_unlocks(), 1u);
}

TEST_F(VaultCommands, DecoyOpensOnlyWithoutTheKeyfileAndRemovesTheToken) {
  const std::string keyfile = write_keyfile("k.krkey", "keyfile bytes").string();
  ASSERT_TRUE(create(kMaster, "decoy password", keyfile).has_value());
  enrol_and_lock();

  // The keyfile belongs to the master alone: together with it even the right decoy password is
  // refused and counted.
  EXPECT_EQ(unlock("decoy password", keyfile).error(), kInvalidCredentials);
  EXPECT_EQ(failed_unlocks(), 1u);
  EXPECT_TRUE(token());

  auto decoy = unlock("decoy password");
  ASSERT_TRUE(decoy.has_value()) << decoy.error();
  EXPECT_TRUE(decoy->isUnlocked);
  EXPECT_TRUE(decoy_open());
  EXPECT_FALSE(decoy->windowsHelloEnrolled);
  // The count stood at 1, so the token was removed by opening the decoy, not by the rule of three
  // failures.
  EXPECT_FALSE(token());
  EXPECT_EQ(failed_unlocks(), 0u);
  // Creation stored the keyfile path; an unlock that succeeds without a keyfile clears it again.
  EXPECT_EQ(preferences().keyfilePath, std::nullopt);
}

TEST_F(VaultCommands, WrongPasswordAgainstTheOpenVaultLocksIt) {
  ASSERT_TRUE(create().has_value());
  // Makes sure the vault is open first, so that the last check shows a change and not the starting
  // state.
  ASSERT_TRUE(is_vault_unlocked(*engine()));
  EXPECT_FALSE(unlock("wrong").has_value());
  EXPECT_FALSE(is_vault_unlocked(*engine()));
}

TEST_F(VaultCommands, SamePathSpelledDifferentlyKeepsTheEngine) {
  ASSERT_TRUE(create().has_value());
  lock_vault_session(app_, *state_);
  const VaultEngineHandle before = engine();
  std::string doubled = vault_.string();
  // Doubles the last separator, as in Vaults//Personal.krvault. The strings differ, but
  // std::filesystem::path compares element by element and treats both as equal.
  doubled.insert(doubled.rfind('/'), "/");
  ASSERT_TRUE(unlock(kMaster, std::nullopt, " " + doubled + " ").has_value());
  EXPECT_EQ(engine(), before);

  // Another path installs another engine, which stays after the failure.
  EXPECT_FALSE(unlock(kMaster, std::nullopt, (data_.path() / "x.krvault").string()).has_value());
  // The new engine is in place although its path holds no vault, and the session does not fall
  // back to the old one.
  EXPECT_NE(engine(), before);
  EXPECT_FALSE(is_vault_unlocked(*before));
  EXPECT_EQ(engine()->path(), data_.path() / "x.krvault");
}

TEST_F(VaultCommands, UnlockedCheckDoesNotWaitForARunningUnlock) {
  ASSERT_TRUE(create().has_value());
  // Another thread is inside an unlock: it holds the gate and the engine's own lock.
  std::promise<void> inside;
  std::promise<void> finish;
  std::thread unlocking([&] {
    UnlockInProgress unlock;
    engine()->with_state([&](VaultEngineState&) {
      inside.set_value();
      finish.get_future().wait();
    });
  });
  // Without this wait the question could be asked before the unlock has begun, and the test would
  // prove nothing.
  inside.get_future().wait();
  // The async policy forces a separate thread. A deferred call would not run until get(), and
  // wait_for would not report it as ready.
  auto answer = std::async(std::launch::async, [&] { return vault_engine_is_unlocked(engine()); });
  // A generous bound only against a hang; a correct answer comes at once.
  const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Release and join come before the first ASSERT: returning early with the thread still joinable
  // would end the whole program.
  finish.set_value();
  unlocking.join();
  ASSERT_TRUE(answered);
  // The vault was open all along, yet the answer during an unlock is "not unlocked"; once the
  // unlock has ended it is true again.
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(vault_engine_is_unlocked(engine()));
}

// --- Quick unlock ---------------------------------------------------------------------------

TEST_F(VaultCommands, QuickUnlockOpensThePrimaryPartitionAndResetsTheCount) {
  ASSERT_TRUE(create(kMaster, "decoy password").has_value());
  enrol_and_lock();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(unlock("wrong").has_value());
  // Taken after the failed attempts, so the comparison below covers the quick unlock alone.
  const std::string preferences_before = read_file(data_.preferences_file());

  auto opened = unlock_with_windows_hello_blocking(state_, vault_.string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->isUnlocked);
  // The vault has a decoy as well, so this shows which of the two partitions the token opens.
  EXPECT_FALSE(decoy_open());
  EXPECT_EQ(failed_unlocks(), 0u);
  EXPECT_EQ(read_file(data_.preferences_file()), preferences_before);
}

TEST_F(VaultCommands, QuickUnlockFailuresAreNotCounted) {
  ASSERT_TRUE(create().has_value());
  lock_vault_session(app_, *state_);
  auto missing = unlock_with_windows_hello_blocking(state_, vault_.string());
  EXPECT_EQ(missing.error(), "Windows Hello is not enrolled for this vault.");
  ASSERT_TRUE(unlock(kMaster).has_value());
  enrol_and_lock();
  // Queued after the enrolment, so the cancellation meets the unlock's prompt and not the
  // enrolment's.
  hello_.credentials().queue_gestures({Gesture::Cancel});
  auto cancelled = unlock_with_windows_hello_blocking(state_, vault_.string());
  EXPECT_EQ(cancelled.error(), "Windows Hello biometric verification was cancelled.");
  EXPECT_EQ(failed_unlocks(), 0u);
  EXPECT_TRUE(token());
}

TEST_F(VaultCommands, StaleTokenFromAnEarlierVaultAtThePathIsRefusedAndRemoved) {
  ASSERT_TRUE(create().has_value());
  enrol_and_lock();
  // A new vault over the same path: creation leaves the token alone.
  ASSERT_TRUE(create().has_value());
  // The bootstrap still says enrolled because the old token is there; it does not show whether
  // that token fits the new vault.
  EXPECT_TRUE(build_session_bootstrap(*state_).windowsHelloEnrolled);
  lock_vault_session(app_, *state_);
  auto stale = unlock_with_windows_hello_blocking(state_, vault_.string());
  ASSERT_FALSE(stale.has_value());
  // Both vaults have the same master password, so the refusal comes from the token belonging to
  // the earlier vault.
  EXPECT_EQ(stale.error(), kInvalidCredentials);
  EXPECT_FALSE(token());
  EXPECT_EQ(failed_unlocks(), 0u);
  EXPECT_FALSE(is_vault_unlocked(*engine()));
}

TEST_F(VaultCommands, EnrolmentNeedsTheOpenPrimaryPartition) {
  // Locked: nothing written.
  EXPECT_EQ(toggle_windows_hello_cmd(*state_, true).error(), kLocked);
  ASSERT_TRUE(create(kMaster, "decoy password").has_value());
  lock_vault_session(app_, *state_);
  ASSERT_TRUE(unlock("decoy password").has_value());
  // An open decoy gets the same answer as a locked vault, and neither a token nor a key is
  // created.
  EXPECT_EQ(toggle_windows_hello_cmd(*state_, true).error(), kLocked);
  EXPECT_FALSE(token());
  EXPECT_EQ(hello_.credentials().key_count(), 0u);

  ASSERT_TRUE(unlock(kMaster).has_value());
  hello_.credentials().set_supported(false);
  EXPECT_EQ(toggle_windows_hello_cmd(*state_, true).error(),
            "Windows Hello (Fingerprint / Face / TPM PIN) is not configured on this PC.");
  hello_.credentials().set_supported(true);
  // Set to zero so that the check below can tell that enrolling counts as user activity.
  state_->last_activity = 0;
  EXPECT_TRUE(toggle_windows_hello_cmd(*state_, true).value());
  EXPECT_GT(state_->last_activity.load(), 0u);
  // Enrolling twice replaces the first enrolment: one token file and one key remain, not two.
  EXPECT_TRUE(toggle_windows_hello_cmd(*state_, true).value());
  EXPECT_EQ(entries_in(platform::hardware_token_path(vault_).parent_path()), 1u);
  EXPECT_EQ(hello_.credentials().key_count(), 1u);

  // The answer is the new enrolment state, so false here means "switched off", not "failed".
  EXPECT_FALSE(toggle_windows_hello_cmd(*state_, false).value());
  EXPECT_FALSE(token());
  // Switching off with nothing enrolled succeeds.
  EXPECT_FALSE(toggle_windows_hello_cmd(*state_, false).value());
}

// --- Choosing files -------------------------------------------------------------------------

TEST_F(VaultCommands, DialogRequestsHaveOneFilterAndADefaultNameOnlyWhenSaving) {
  struct Case {
    FileDialogRequest request;
    FileDialogRequest::Mode mode;
    const char* filter;
    const char* extension;
    const char* name;
  };
  const Case cases[] = {
      {vault_file_dialog_request(true), FileDialogRequest::Mode::Save, "Korvala Vault (.krvault)",
       "krvault", "Personal.krvault"},
      {vault_file_dialog_request(false), FileDialogRequest::Mode::Open, "Korvala Vault (.krvault)",
       "krvault", ""},
      {keyfile_dialog_request(true), FileDialogRequest::Mode::Save, "Korvala Keyfile (.krkey)",
       "krkey", "Personal.krkey"},
      {keyfile_dialog_request(false), FileDialogRequest::Mode::Open, "Korvala Keyfile (.krkey)",
       "krkey", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + std::string(" ") + c.name);
    EXPECT_EQ(c.request.mode, c.mode);
    EXPECT_EQ(c.request.filter_name, c.filter);
    EXPECT_EQ(c.request.filter_extensions, std::vector<std::string>{c.extension});
    EXPECT_EQ(c.request.default_file_name, c.name);
  }
}

TEST_F(VaultCommands, CancelledDialogsChangeNothing) {
  CommandContext context{state_, app_, services_.bundle};
  const VaultEngineHandle before = engine();
  for (bool flag : {true, false}) {
    const json::Value vault_args = parse(flag ? R"({"createNew":true})" : R"({"createNew":false})");
    const json::Value key_args =
        parse(flag ? R"({"generateNew":true})" : R"({"generateNew":false})");
    EXPECT_EQ(
        pick_vault_file_dialog_entry(CommandArgs("pick_vault_file_dialog", vault_args), context)
            .value(),
        "null");
    EXPECT_EQ(
        pick_keyfile_dialog_entry(CommandArgs("pick_keyfile_dialog", key_args), context).value(),
        "null");
  }
  EXPECT_EQ(dialogs_->requests.size(), 4u);
  EXPECT_EQ(engine(), before);
  EXPECT_FALSE(fs::exists(data_.preferences_file()));
  EXPECT_EQ(entries_in(data_.path()), 0u);

  // A refused argument shows no dialog.
  const json::Value missing = parse("{}");
  EXPECT_EQ(
      pick_vault_file_dialog_entry(CommandArgs("pick_vault_file_dialog", missing), context).error(),
      "command pick_vault_file_dialog missing required key createNew");
  EXPECT_EQ(dialogs_->requests.size(), 4u);
}

TEST_F(VaultCommands, PickingTheOpenVaultLocksItWithoutTheLockRoutine) {
  ASSERT_TRUE(create().has_value());
  const VaultEngineHandle before = engine();
  dialogs_->answers.push_back(vault_);
  CommandContext context{state_, app_, services_.bundle};
  const json::Value args = parse(R"({"createNew":false})");
  EXPECT_EQ(
      pick_vault_file_dialog_entry(CommandArgs("pick_vault_file_dialog", args), context).value(),
      "\"" + vault_.string() + "\"");
  EXPECT_NE(engine(), before);
  EXPECT_FALSE(is_vault_unlocked(*before));
  EXPECT_FALSE(build_session_bootstrap(*state_).isUnlocked);
  EXPECT_TRUE(app_.events.empty());
  EXPECT_EQ(dialogs_->requests.back().mode, FileDialogRequest::Mode::Open);
}

TEST_F(VaultCommands, GeneratedKeyfileReplacesTheFileWith64RandomBytesForTheUserOnly) {
  const fs::path keyfile = write_keyfile("new.krkey", "old content");
  ::chmod(keyfile.c_str(), 0644);
  dialogs_->answers.push_back(keyfile);
  CommandContext context{state_, app_, services_.bundle};
  const json::Value args = parse(R"({"generateNew":true})");
  auto answer = pick_keyfile_dialog_entry(CommandArgs("pick_keyfile_dialog", args), context);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "\"" + keyfile.string() + "\"");
  const std::string content = read_file(keyfile);
  EXPECT_EQ(content.size(), 64u);
  EXPECT_NE(content.substr(0, 11), "old content");
  EXPECT_EQ(mode_of(keyfile), 0600u);
  EXPECT_EQ(preferences().keyfilePath, keyfile.string());

  // Picking an existing keyfile neither reads nor changes it.
  dialogs_->answers.push_back(keyfile);
  const json::Value pick = parse(R"({"generateNew":false})");
  ASSERT_TRUE(
      pick_keyfile_dialog_entry(CommandArgs("pick_keyfile_dialog", pick), context).has_value());
  EXPECT_EQ(read_file(keyfile), content);
}

TEST_F(VaultCommands, FailedKeyfileWritesAnswerTheSystemsMessage) {
  CommandContext context{state_, app_, services_.bundle};
  const json::Value args = parse(R"({"generateNew":true})");
  dialogs_->answers.push_back(data_.path() / "missing folder" / "k.krkey");
  auto failed = pick_keyfile_dialog_entry(CommandArgs("pick_keyfile_dialog", args), context);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  test_seams::set_random_source([](std::uint8_t*, std::size_t) { return false; });
  dialogs_->answers.push_back(data_.path() / "k.krkey");
  failed = pick_keyfile_dialog_entry(CommandArgs("pick_keyfile_dialog", args), context);
  test_seams::set_random_source(nullptr);
  EXPECT_EQ(failed.error(), "CSPRNG random generation failed");
  EXPECT_FALSE(fs::exists(data_.path() / "k.krkey"));
  EXPECT_EQ(preferences().keyfilePath, std::nullopt);
}

TEST_F(VaultCommands, PathWithoutATextFormReachesThePreferencesWithReplacement) {
  const fs::path odd = data_.path() / "caf\xe9.krvault";
  dialogs_->answers.push_back(odd);
  CommandContext context{state_, app_, services_.bundle};
  const json::Value args = parse(R"({"createNew":true})");
  auto answer = pick_vault_file_dialog_entry(CommandArgs("pick_vault_file_dialog", args), context);
  ASSERT_TRUE(answer.has_value());
  const std::string expected_text = (data_.path() / "caf\xef\xbf\xbd.krvault").string();
  EXPECT_EQ(*answer, "\"" + expected_text + "\"");
  EXPECT_EQ(preferences().vaultPath, expected_text);
  // The engine keeps the path itself.
  EXPECT_EQ(engine()->path(), odd);
}

}  // namespace
