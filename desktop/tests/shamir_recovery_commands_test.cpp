// The recovery kit commands over cheap-Argon2 vaults: making the kit, saving its page,
// and reopening the vault from two certificates with the primary in either slot.
#include "shamir_recovery_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "item_fixture.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/shamir/shamir.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::mode_of;
using korvala::desktop::testing::read_file;

namespace {

constexpr const char* kPrimary = "correct horse battery";
constexpr const char* kDecoy = "decoy password";
constexpr const char* kNewPassword = "a brand new master password";

// The stored bytes of one slot row, or empty when the row is missing.
std::string slot_row(const fs::path& vault, int index) {
  // Opens its own read-only connection to look at the file beneath the engine, so the tests can
  // tell whether a slot was rewritten without unlocking it.
  sqlite3* db = nullptr;
  std::string row;
  if (sqlite3_open_v2(vault.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // Joining the three columns into one value lets a single string comparison notice a change in
    // any of them.
    if (sqlite3_prepare_v2(db,
                           "SELECT salt || nonce || wrapped_key FROM vault_slots WHERE "
                           "slot_index = ?1",
                           -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_int(statement, 1, index);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        // The blob belongs to the statement and is gone once that is finalized, so it is copied
        // out first.
        row.assign(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
      }
    }
    // Also reached when prepare failed: finalizing a null statement does nothing.
    sqlite3_finalize(statement);
  }
  // The connection has to be closed even if opening it failed, since SQLite normally hands out a
  // handle in that case too.
  sqlite3_close_v2(db);
  return row;
}

// Quotes and escapes text for the request bodies. The share typed over several lines needs this,
// because a raw line break is not valid inside a JSON string.
std::string json_text(std::string_view text) {
  std::string json;
  json::write_json(std::string(text), json);
  return json;
}

class ShamirRecovery : public korvala::desktop::testing::ItemCommandTest {
 protected:
  // Deliberately empty: it replaces the base fixture's setup, since each test calls create() with
  // the slot and keyfile it needs.
  void SetUp() override {}

  // A vault with one item and a decoy, its primary partition in `primary_slot` (the
  // creation's slot draw comes from a seeded source until it lands there).
  void create(int primary_slot, bool with_keyfile) {
    std::optional<std::string> keyfile;
    if (with_keyfile) {
      keyfile_ = data_.path() / "Personal.krkey";
      std::ofstream(keyfile_, std::ios::binary) << "sixty-four bytes of keyfile, more or less";
      keyfile = keyfile_.string();
    }
    // The seed decides the slot draw, so other seeds are tried until the primary lands where the
    // test wants it. Which seed that is does not matter.
    for (std::uint64_t seed = 1; seed < 64; ++seed) {
      test_seams::set_random_source(test_seams::seeded_random_source(seed));
      CreateVaultArguments arguments{vault_.string(), SecretText(kPrimary), keyfile,
                                     SecretText(kDecoy)};
      auto created = create_new_vault_blocking(state_, arguments);
      // Restored right after the creation and before the assertion, whose early return would
      // otherwise leave predictable randomness in place for later tests.
      test_seams::set_random_source(nullptr);
      ASSERT_TRUE(created.has_value()) << created.error();
      if (unlocked_slot() == primary_slot) break;
    }
    // The loop can also end by running out of seeds, so the slot is checked once more before the
    // tests rely on it.
    ASSERT_EQ(unlocked_slot(), primary_slot);
    primary_slot_ = primary_slot;
    store(login_item("Kept across recovery"));
  }

  // The slot the open session was unlocked through. Right after creation that is the primary's,
  // which is what create() compares.
  std::optional<std::int32_t> unlocked_slot() {
    return engine()->with_state([](VaultEngineState& state) { return state.unlocked_slot; });
  }

  // Asks for a kit with the primary password and returns its share tokens. A failure is recorded
  // and gives an empty list, because ASSERT cannot be used in a function that returns a value;
  // callers therefore assert a size of 3 before indexing.
  std::vector<std::string> kit_tokens() {
    const CallAnswer answer =
        call("generate_shamir_kit_cmd", "{\"masterPassword\":" + json_text(kPrimary) + "}");
    EXPECT_TRUE(answer.ok) << answer.text;
    std::vector<std::string> tokens;
    if (!answer.ok) return tokens;
    const json::Value kit = answer.value();
    const json::Value& list = *kit.find("shareTokens");
    for (std::size_t i = 0; i < list.size(); ++i) tokens.emplace_back(list.at(i).as_string());
    // Guards the index below. The last token must also be on the printable page, or the paper copy
    // would lack a share.
    if (tokens.size() == 3) {
      EXPECT_NE(kit.find("printableHtml")->as_string().find(tokens[2]), std::string::npos);
    }
    return tokens;
  }

  // Sends both shares and the new password through the command interface. No keyfile is named and
  // no old password is given.
  CallAnswer recover(std::string_view one, std::string_view two, std::string_view password) {
    return call("recover_vault_with_shamir_cmd",
                "{\"vaultPath\":" + json_text(vault_.string()) + ",\"shareOne\":" + json_text(one) +
                    ",\"shareTwo\":" + json_text(two) +
                    ",\"newMasterPassword\":" + json_text(password) + "}");
  }

  // Unlocks through the session state, so afterwards engine() answers for whichever partition this
  // password opened.
  Expected<SessionBootstrapDto, std::string> unlock(const char* password, bool with_keyfile) {
    std::optional<std::string> keyfile;
    if (with_keyfile) keyfile = keyfile_.string();
    return unlock_vault_blocking(state_, vault_.string(), SecretText(password), keyfile);
  }

  fs::path keyfile_;
  int primary_slot_ = 0;
};

struct RecoveryCase {
  int primary_slot;
  bool with_keyfile;
};

// Joins the vault helpers with the parameter source, so the same scenario runs for each slot and
// keyfile combination.
class ShamirRecoveryCases : public ShamirRecovery,
                            public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ShamirRecoveryCases, TwoSharesRewriteTheOpenedSlotForTheNewPassword) {
  const RecoveryCase c = GetParam();
  create(c.primary_slot, c.with_keyfile);
  // The vault is open at this point, and the kit still needs the right master password: an
  // unlocked session alone is not enough.
  const CallAnswer wrong =
      call("generate_shamir_kit_cmd", "{\"masterPassword\":\"not the password\"}");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text, "Master Password verification failed.");
  const std::vector<std::string> tokens = kit_tokens();
  ASSERT_EQ(tokens.size(), 3u);
  // Both rows are read before the recovery, so that afterwards one can be shown unchanged and the
  // other rewritten. The slots are 0 and 1, so 1 minus the primary gives the other.
  const std::string other_slot = slot_row(vault_, 1 - c.primary_slot);
  const std::string old_slot = slot_row(vault_, c.primary_slot);
  // Locked first, so the recovery has to work from the two shares and not from keys still held by
  // the session.
  ASSERT_TRUE(call("lock_vault_cmd", "{}").ok);

  // Shares 3 and 2, typed in lower case and broken over lines.
  std::string typed = tokens[2];
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The break falls inside the token, not at its end, so the decoder has to drop blanks in the
  // middle as well.
  typed.insert(50, "\n  ");
  const CallAnswer recovered = recover(typed, tokens[1], kNewPassword);
  ASSERT_TRUE(recovered.ok) << recovered.text;
  EXPECT_TRUE(recovered.value().find("isUnlocked")->as_bool());
  EXPECT_EQ(list_summaries(*engine(), false)->size(), 1u);
  // Only the slot that the shares opened may change. The other holds the decoy, and a write there
  // would lock the decoy password out or give away which slot was recovered.
  EXPECT_EQ(slot_row(vault_, 1 - c.primary_slot), other_slot);
  EXPECT_NE(slot_row(vault_, c.primary_slot), old_slot);

  auto old_password = unlock(kPrimary, c.with_keyfile);
  ASSERT_FALSE(old_password.has_value());
  EXPECT_EQ(old_password.error(), "Invalid master password or .krkey keyfile");
  // The item is still there under the new password: recovery wraps the existing key anew and does
  // not start an empty vault.
  ASSERT_TRUE(unlock(kNewPassword, c.with_keyfile).has_value());
  EXPECT_EQ(list_summaries(*engine(), false)->size(), 1u);
  // The decoy password still works after the recovery and still leads to its own empty partition.
  ASSERT_TRUE(unlock(kDecoy, false).has_value());
  EXPECT_TRUE(list_summaries(*engine(), false)->empty());
  if (c.with_keyfile) {
    // The request did not mention a keyfile, yet a vault that was made with one still requires it:
    // recovery replaces the password, not the second factor.
    EXPECT_FALSE(unlock(kNewPassword, false).has_value());
  }
}

// All four combinations run, because the slot to rewrite must come from what the shares open and
// not from a fixed position.
INSTANTIATE_TEST_SUITE_P(PrimarySlotAndKeyfile, ShamirRecoveryCases,
                         ::testing::Values(RecoveryCase{0, false}, RecoveryCase{1, false},
                                           RecoveryCase{0, true}, RecoveryCase{1, true}));

TEST_F(ShamirRecovery, RefusedRecoveriesLeaveTheFileAndTheSessionAsTheyWere) {
  create(0, false);
  const std::vector<std::string> tokens = kit_tokens();
  ASSERT_EQ(tokens.size(), 3u);

  // Shares of another key, and two valid tokens whose payload is too short for a key.
  const std::vector<std::uint8_t> other_key(32, 0x5a);
  auto other_kit = shamir_split(ByteView(other_key.data(), other_key.size()));
  ASSERT_TRUE(other_kit.has_value());
  // The second share of the other kit, so its index differs from that of tokens[0] and the pair
  // gets past the duplicate check.
  const std::string foreign(encode_share_token((*other_kit)[1]).view());
  // Both shares carry a proper index and the same 2 of 3 scheme, so their tokens decode. Only the
  // two-byte secret they hold is wrong.
  ShamirShare short_one{SecureBytes{1, 2}, 1, 2, 3};
  ShamirShare short_two{SecureBytes{3, 4}, 2, 2, 3};
  const std::string short_token_one(encode_share_token(short_one).view());
  const std::string short_token_two(encode_share_token(short_two).view());

  struct Case {
    std::string one;
    std::string two;
    std::string password;
    std::string error;
  };
  // "seven c" has seven characters, one too few. Two malformed tokens are tried, one in each
  // position. Shares of another key end in the same message as a wrong password, and a recovery
  // may not take the decoy's password, since one password would then fit both slots.
  const Case cases[] = {
      {tokens[0], tokens[1], "seven c", "New Master Password must be at least 8 characters."},
      {tokens[0], "KRV1-1OF3T2-ABCD-12345678", kNewPassword, "Invalid Shamir share format"},
      {"KRV1-T1OF3-ABCD-12345678", tokens[1], kNewPassword, "Invalid Shamir share format"},
      {tokens[0], tokens[0], kNewPassword, "Cryptographic error: Duplicate Shamir share index"},
      {tokens[0], foreign, kNewPassword, "Invalid master password or .krkey keyfile"},
      {short_token_one, short_token_two, kNewPassword, "Invalid master password or .krkey keyfile"},
      {tokens[0], tokens[2], kDecoy, "Decoy password must not match primary master password"},
  };
  const std::string slot_zero = slot_row(vault_, 0);
  const std::string slot_one = slot_row(vault_, 1);
  // The handle is compared as well as the rows: a refused recovery may neither swap the session's
  // engine nor lock it.
  const VaultEngineHandle before = engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " / " + c.one);
    const CallAnswer answer = recover(c.one, c.two, c.password);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
    EXPECT_EQ(slot_row(vault_, 0), slot_zero);
    EXPECT_EQ(slot_row(vault_, 1), slot_one);
    EXPECT_EQ(engine(), before);
    EXPECT_TRUE(is_vault_unlocked(*before));
  }
}

// With the decoy open, even its correct password yields no kit. The answer is the one a locked
// vault gives, so it does not reveal that another partition exists.
TEST_F(ShamirRecovery, NoKitWhileTheDecoyPartitionIsOpen) {
  create(1, false);
  ASSERT_TRUE(unlock(kDecoy, false).has_value());
  const CallAnswer answer =
      call("generate_shamir_kit_cmd", "{\"masterPassword\":" + json_text(kDecoy) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Vault is currently locked");
}

TEST(ShamirKitPage, FileUrlsEncodeEveryPathByteButSlashes) {
  struct Case {
    const char* path;
    const char* url;
  };
  // Space, #, ? and % become %20, %23, %3F and %25; unescaped, # and ? would end the path early.
  // The accented letter is two UTF-8 bytes, C3 A9, and each is encoded by itself, while ~ - _ .
  // stay as they are.
  const Case cases[] = {
      {"/tmp/kit.html", "file:///tmp/kit.html"},
      {"/home/a b/#1?x%y.html", "file:///home/a%20b/%231%3Fx%25y.html"},
      {"/srv/caf\xc3\xa9/k~it-2_of.3.html", "file:///srv/caf%C3%A9/k~it-2_of.3.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url_for_path(c.path), c.url);
}

TEST_F(ShamirRecovery, TheKitPageIsWrittenOwnerOnlyAndOpenedByItsFileUrl) {
  std::vector<std::string> opened;
  const UrlOpener record = [&](const std::string& url) { opened.push_back(url); };

  // No answer is queued, so the dialog counts as cancelled. That is a success without a path:
  // nothing is written and no page is opened.
  auto cancelled = save_shamir_html_dialog(*dialogs_, "<html>kit</html>", record);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_TRUE(opened.empty());
  // Examined before the second save, which adds another request and could leave this reference
  // dangling.
  const FileDialogRequest& request = dialogs_->requests.back();
  EXPECT_TRUE(dialogs_->modal.back());
  EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
  EXPECT_EQ(request.filter_name, "Printable Shamir Digital Will (.html)");
  EXPECT_EQ(request.filter_extensions, std::vector<std::string>{"html"});
  EXPECT_EQ(request.default_file_name, "Korvala-Shamir-Digital-Will-2of3.html");

  // The blank and the # make the folder a real test for the URL: opened raw, the address would
  // stop at the #.
  const fs::path folder = data_.path() / "kit folder #2";
  fs::create_directories(folder);
  const fs::path target = folder / "will.html";
  // The target already exists with other content and ordinary permissions, so the save has to
  // replace the text and also end up owner-only.
  std::ofstream(target) << "an earlier page";
  dialogs_->answers = {target};
  // With an empty mask the process removes no permission bits, so the 0600 seen below must come
  // from the save itself. The mask is process-wide and is put back before the assertions can
  // return.
  const mode_t previous = ::umask(0);
  auto saved = save_shamir_html_dialog(*dialogs_, "<html>kit</html>", record);
  ::umask(previous);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->value_or(""), target.string());
  EXPECT_EQ(read_file(target), "<html>kit</html>");
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], file_url_for_path(target));
  EXPECT_NE(opened[0].find("/kit%20folder%20%232/will.html"), std::string::npos);
}

}  // namespace
