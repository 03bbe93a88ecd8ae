// The merge of a synced copy over two cheap-Argon2 vault files: which side wins, the
// password history it leaves, attachments, failures that save nothing, and the other
// file left exactly as it was.
#include "synced_merge_command.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "item_fixture.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/clock.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::read_file;

namespace {

constexpr const char* kPassword = "correct horse battery";

// Changes the file through a separate connection, behind the engine's back, to set up rows that
// the engine itself would not produce.
void run_sql(const fs::path& vault, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(vault.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  // The message is null when the statement worked, and freeing null is harmless.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Writes an id as an SQL blob literal, high half of each byte first: the bytes 0A FF become
// X'0AFF'.
std::string hex_blob(const Uuid& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "X'";
  for (std::uint8_t byte : id) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text + "'";
}

// Keeps an open vault in the session and a second file, other_, that plays the synced copy. A test
// normally stores, copies, edits either side and then calls merge().
class SyncedMerge : public korvala::desktop::testing::ItemCommandTest {
 protected:
  void SetUp() override {
    ItemCommandTest::SetUp();
    // The copy sits alone in its own folder, which lets merge() notice stray files by counting
    // entries.
    other_ = data_.path() / "Synced" / "Personal (conflict).krvault";
    fs::create_directories(other_.parent_path());
  }
  // Also resets the clock when a test ended early inside at().
  void TearDown() override { test_seams::set_clock({}); }

  // Overwrites, because the case table makes a new copy for every row.
  void copy_to_other() { fs::copy_file(vault_, other_, fs::copy_options::overwrite_existing); }

  // Runs `edit` on an engine unlocked on the copy, then locks it.
  void on_other(const std::function<void(VaultEngine&)>& edit) {
    // A second engine of its own, so the session's engine stays open on the local file in the
    // meantime.
    VaultEngineHandle other = new_vault_engine(other_);
    auto unlocked = unlock_with_password(*other, kPassword, std::nullopt);
    ASSERT_TRUE(unlocked.has_value()) << vault_error_to_string(unlocked.error());
    edit(*other);
    // Locked again before the merge, which opens the same file by itself.
    lock_vault(*other);
  }

  // Freezes the clock at one time for the length of `work`. The tests need exact times, because
  // the merge compares them when revisions are equal.
  static void at(double millis, const std::function<void()>& work) {
    test_seams::set_clock([millis] { return millis; });
    work();
    test_seams::set_clock({});
  }

  // On failure it records the error and returns an empty summary, as a function with a return
  // value cannot use ASSERT.
  static VaultItemSummary save_on(VaultEngine& engine, FullVaultItem item) {
    auto saved = save_vault_item(engine, std::move(item.summary), std::move(item.secret));
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : vault_error_to_string(saved.error()));
    return saved ? std::move(saved).value() : VaultItemSummary();
  }

  static FullVaultItem read_on(VaultEngine& engine, const Uuid& id) {
    auto item = get_item_with_secret(engine, id);
    EXPECT_TRUE(item.has_value()) << (item ? "" : vault_error_to_string(item.error()));
    return item ? std::move(item).value() : FullVaultItem();
  }

  // Merges the copy; also checks that it left the copy and its folder as they were.
  CallAnswer merge() {
    // Holds the copy's bytes so that a merge which wrote to it, even without a visible change in
    // its items, is caught.
    const std::string before = read_file(other_);
    dialogs_->answers = {other_};
    CallAnswer answer = call("merge_synced_vault_dialog", "{}");
    EXPECT_EQ(read_file(other_), before);
    EXPECT_FALSE(fs::exists(other_.string() + "-journal"));
    // The copy must be the single entry in its folder: no journal, lock or temporary file may stay
    // behind, since a sync program could pick it up.
    EXPECT_EQ(std::distance(fs::directory_iterator(other_.parent_path()), {}), 1);
    return answer;
  }

  fs::path other_;
};

TEST_F(SyncedMerge, RevisionThenWholeMillisecondDecideWhoWins) {
  struct Case {
    const char* name;
    int local_edits;
    double local_time;
    int other_edits;
    double other_time;
    bool other_trashes;
    bool delete_local;
    bool wins;
  };
  // The higher revision wins whatever the times say. At equal revisions the times are compared as
  // whole milliseconds: 5000.4 counts as 5000, a tie that keeps the local item, while 5000.5
  // counts as 5001 and wins.
  const Case cases[] = {
      {"equal revision, later by under half a millisecond", 1, 5000.0, 1, 5000.4, false, false,
       false},
      {"equal revision, half a millisecond later", 1, 5000.0, 1, 5000.5, false, false, true},
      {"equal revision, earlier", 1, 7000.0, 1, 6000.0, false, false, false},
      {"higher local revision, incoming later", 2, 5000.0, 1, 9000.0, false, false, false},
      {"higher incoming revision, incoming older", 1, 9000.0, 2, 5000.0, false, false, true},
      {"newer incoming in the trash", 0, 0, 1, 9000.0, true, false, true},
      {"deleted here, still there", 0, 0, 0, 0, false, true, true},
      {"unchanged on both sides", 0, 0, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultItemSummary item;
    at(1000, [&] { item = store(login_item("as stored")); });
    // Copied right after storing, so both files begin with the same item, id and revision, and the
    // edits that follow decide the row.
    copy_to_other();
    for (int i = 0; i < c.local_edits; ++i) {
      at(c.local_time, [&] {
        FullVaultItem edited = read_on(*engine(), item.id);
        edited.summary.title = "local edit";
        save_on(*engine(), std::move(edited));
      });
    }
    on_other([&](VaultEngine& other) {
      for (int i = 0; i < c.other_edits; ++i) {
        at(c.other_time, [&] {
          FullVaultItem edited = read_on(other, item.id);
          edited.summary.title = "other edit";
          // A move to the trash is an ordinary edit that raises the revision, so it travels with
          // the merge like a new title.
          edited.summary.isTrashed = c.other_trashes;
          save_on(other, std::move(edited));
        });
      }
    });
    if (c.delete_local) {
      // A permanent delete leaves nothing that would outweigh the copy, so the merge brings the
      // item back with the title it had when stored.
      ASSERT_TRUE(delete_item_permanently(*engine(), item.id).has_value());
    }

    const CallAnswer answer = merge();
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer counts merged items. Those of earlier rows are the same in both files and add
    // nothing, so the count speaks for this row alone.
    EXPECT_EQ(answer.text, c.wins ? "1" : "0");
    const FullVaultItem merged = read_on(*engine(), item.id);
    // The title tells which side was kept: the winner's edit if it made one, otherwise the title
    // from before the copy.
    const char* expected_title = c.wins ? (c.other_edits > 0 ? "other edit" : "as stored")
                                        : (c.local_edits > 0 ? "local edit" : "as stored");
    EXPECT_EQ(merged.summary.title, expected_title);
    EXPECT_EQ(merged.summary.isTrashed, c.wins && c.other_trashes);
  }
}

TEST_F(SyncedMerge, TheOpenVaultsOwnFileMergesNothing) {
  store(login_item("one"));
  store(login_item("two"));
  // Choosing the open vault itself is not an error; it simply merges 0 items. The call is made
  // directly, as merge() would offer the copy instead.
  dialogs_->answers = {vault_};
  const CallAnswer answer = call("merge_synced_vault_dialog", "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "0");
  const FileDialogRequest& request = dialogs_->requests.back();
  EXPECT_TRUE(dialogs_->modal.back());
  EXPECT_EQ(request.mode, FileDialogRequest::Mode::Open);
  EXPECT_EQ(request.filter_name, "Korvala Synced Vault (.krvault)");
  EXPECT_EQ(request.filter_extensions, std::vector<std::string>{"krvault"});
}

TEST_F(SyncedMerge, AReplacedPasswordKeepsTheEnginesEntryThenTheMergesThenTheIncomingHistory) {
  FullVaultItem item = login_item("account");
  item.secret.password = SecretText("first secret");
  VaultItemSummary stored;
  at(1000, [&] { stored = store(std::move(item)); });
  copy_to_other();
  // This save at 2000 already puts a "before change" entry for the first password into the copy's
  // own history.
  on_other([&](VaultEngine& other) {
    at(2000, [&] {
      FullVaultItem edited = read_on(other, stored.id);
      edited.secret.password = SecretText("second secret");
      save_on(other, std::move(edited));
    });
  });
  // The local password is replaced at 3000. The engine's save adds its own entry, the merge adds
  // one with the sync reason, and the copy's entry from 2000 follows, so three remain and none is
  // folded into another.
  at(3000, [&] { EXPECT_EQ(merge().text, "1"); });

  const FullVaultItem merged = read_on(*engine(), stored.id);
  EXPECT_EQ(merged.secret.password, "second secret");
  const auto& history = merged.secret.passwordHistory;
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].reason, password_history_reason_before_change);
  EXPECT_EQ(history[0].previousPassword, "first secret");
  EXPECT_EQ(history[1].reason, password_history_reason_sync_merge);
  EXPECT_EQ(history[1].previousPassword, "first secret");
  EXPECT_EQ(history[1].changedAt, 3000.0);
  EXPECT_EQ(history[2].reason, password_history_reason_before_change);
  EXPECT_EQ(history[2].changedAt, 2000.0);
  // Two entries keep the same old password, so they need different ids to stay apart.
  EXPECT_NE(history[0].id, history[1].id);
}

TEST_F(SyncedMerge, AttachmentsFollowTheIdTheSaveStoredTheItemUnder) {
  // The sentinel is a record of this engine's own partition, so the search below has to pass over
  // it.
  const Uuid sentinel =
      engine()->with_state([](VaultEngineState& s) { return s.sentinel_record_id; });
  copy_to_other();
  // An id that names another partition's record here (a filler row); the copy no longer
  // has that row, so there the id is free for an item.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(vault_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT record_id FROM vault_records", -1, &statement, nullptr),
            SQLITE_OK);
  std::optional<Uuid> foreign;
  // Stops at the first row that is not the sentinel. No item has been stored yet, so such a row is
  // not one of this partition's items.
  while (!foreign && sqlite3_step(statement) == SQLITE_ROW) {
    Uuid id{};
    std::memcpy(id.data(), sqlite3_column_blob(statement, 0), id.size());
    if (id != sentinel) foreign = id;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  ASSERT_TRUE(foreign.has_value());
  // Frees the id in the copy only. The local file keeps its row, and that sets up the clash during
  // the merge.
  run_sql(other_, "DELETE FROM vault_records WHERE record_id = " + hex_blob(*foreign));

  const std::string content(70000, 'z');
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  Uuid fresh_item{};
  Uuid fresh_attachment{};
  // Two items go into the copy, each with an attachment: one under the clashing id and one under
  // an ordinary new id.
  on_other([&](VaultEngine& other) {
    FullVaultItem aliased = login_item("aliased id");
    aliased.summary.id = *foreign;
    save_on(other, std::move(aliased));
    ASSERT_TRUE(put_attachment(other, *foreign, "key.pem", "application/octet-stream", bytes));
    const VaultItemSummary fresh = save_on(other, login_item("only there"));
    fresh_item = fresh.id;
    auto meta = put_attachment(other, fresh.id, "scan.pdf", "application/pdf", bytes);
    ASSERT_TRUE(meta.has_value());
    fresh_attachment = meta->id;
  });

  const CallAnswer answer = merge();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "2");
  auto listed = list_summaries(*engine(), false);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  for (const VaultItemSummary& summary : *listed) {
    SCOPED_TRACE(summary.title);
    ASSERT_EQ(summary.attachments.size(), 1u);
    if (summary.title == "aliased id") {
      // The local row with this id belongs to another partition and must not be overwritten, so
      // the item is stored under a new id. Its attachment has to be filed under that one, not
      // under the id it had in the copy.
      EXPECT_NE(summary.id, *foreign);
      EXPECT_EQ(summary.attachments[0].fileName, "key.pem");
    } else {
      EXPECT_EQ(summary.id, fresh_item);
      // The item keeps its id here, but its attachment is added as a new one and gets its own id,
      // so callers must not carry attachment ids over from the copy.
      EXPECT_NE(summary.attachments[0].id, fresh_attachment);
      EXPECT_EQ(summary.attachments[0].mimeType, "application/pdf");
    }
    // Reading by the new ids and comparing all 70,000 bytes shows that the content came along and
    // not just its description.
    auto read = read_attachment(*engine(), summary.id, summary.attachments[0].id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->begin(), read->end()), content);
  }
}

TEST_F(SyncedMerge, AnUnreadableLocalRecordEndsTheMergeWithNothingSaved) {
  const VaultItemSummary damaged = store(login_item("damaged here"));
  copy_to_other();
  on_other([&](VaultEngine& other) {
    // An item that could be merged without trouble. It must not be saved either, because one
    // failure undoes the whole merge.
    save_on(other, login_item("only there"));
    // The higher revision makes the copy's version the winner, so the merge cannot pass over the
    // damaged local record.
    FullVaultItem edited = read_on(other, damaged.id);
    edited.summary.title = "newer there";
    save_on(other, std::move(edited));
  });
  // The random bytes have the old length, so the row keeps its shape and the damage shows only
  // when the secret is decrypted. The title is stored apart from it and can still be listed.
  run_sql(vault_,
          "UPDATE vault_records SET secret_ct = randomblob(length(secret_ct)) WHERE "
          "record_id = " +
              hex_blob(damaged.id));

  const CallAnswer answer = merge();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Cryptographic error: AEAD authentication failed");
  auto listed = list_summaries(*engine(), true);
  ASSERT_TRUE(listed.has_value());
  // Still one item under its old title: neither the newer version nor the additional item was
  // kept.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "damaged here");
}

TEST_F(SyncedMerge, RefusalsChangeNothing) {
  store(login_item("kept"));
  // Another vault's file: its partitions are sealed under another key.
  auto foreign = create_vault(other_, "another vault's password", std::nullopt, std::nullopt);
  ASSERT_TRUE(foreign.has_value());
  lock_vault(**foreign);
  // The merge asks for no password and opens the copy with what the open session holds, so a
  // different vault fails like a wrong password would.
  CallAnswer answer = merge();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Invalid master password or .krkey keyfile");

  // A cancelled dialog succeeds with null, which a caller can tell from 0, the answer for a merge
  // that found nothing to take.
  dialogs_->answers = {std::nullopt};
  answer = call("merge_synced_vault_dialog", "{}");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");

  // A proper copy replaces the foreign vault first, so the refusal that follows can only come from
  // the locked session.
  copy_to_other();
  ASSERT_TRUE(call("lock_vault_cmd", "{}").ok);
  answer = merge();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Vault is currently locked");
  // Unlocked again just to count the items: after the refusals and the cancelled dialog the single
  // stored one is left.
  ASSERT_TRUE(unlock_vault_blocking(state_, vault_.string(), SecretText(kPassword), std::nullopt));
  EXPECT_EQ(list_summaries(*engine(), false)->size(), 1u);
}

}  // namespace
