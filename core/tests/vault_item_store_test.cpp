// Listing, reading, saving (revisions, times, history), trashing and deleting items.
#include <functional>
#include <limits>

#include "korvala/vault/attachments.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;
using Kind = VaultError::Kind;

// SetUp calls create() without a password, while relock() unlocks with this one. The helper's
// default must therefore stay equal to it.
constexpr std::string_view kPassword = "master-password-1";

class ItemStore : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    // The replacement clock is shared by the whole process and reads now_ through this fixture. It
    // is set before the vault is created, so creation runs on it too.
    test_seams::set_clock([this] { return now_; });
    engine_ = create();
    ASSERT_TRUE(engine_);
  }
  void TearDown() override {
    // The engine goes first, while the clock it may call still exists. The clock must then be
    // reset, because it points into this fixture, which is about to be destroyed.
    engine_.reset();
    test_seams::set_clock(nullptr);
    VaultTest::TearDown();
  }

  // Returns the summary as stored, whose id, revision, times and attachments can differ from those
  // given. Tests that save an item again copy it back into the item first. A failed save is
  // reported and yields an empty summary.
  VaultItemSummary save(const testing::TestItem& item) {
    auto saved = save_vault_item(*engine_, item.summary, item.secret);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : vault_error_to_string(saved.error()));
    return saved ? *saved : VaultItemSummary{};
  }
  VaultItemSecret secret_of(const Uuid& id) {
    auto secret = get_item_secret(*engine_, id);
    EXPECT_TRUE(secret.has_value()) << (secret ? "" : vault_error_to_string(secret.error()));
    return secret ? std::move(*secret) : VaultItemSecret{};
  }
  // Makes the engine read everything from the file again, so that later checks see what was stored
  // and not what was kept in memory.
  void relock() {
    lock_vault(*engine_);
    ASSERT_TRUE(unlock_with_password(*engine_, kPassword, std::nullopt).has_value());
  }

  // Moves only when a test changes it. Times can therefore be compared for exact equality.
  double now_ = 1'700'000'000'000.0;
  VaultEngineHandle engine_;
};

TEST_F(ItemStore, EveryOperationIsLockedWithoutAKey) {
  const auto saved = save(testing::make_item("Item"));
  lock_vault(*engine_);
  const Uuid id = saved.id;
  // The operations return different types, so each is wrapped to report only success or its error.
  // One loop can then check them all.
  const std::vector<std::pair<const char*, std::function<Expected<void, VaultError>()>>>
      operations = {
          {"list",
           [&]() -> Expected<void, VaultError> {
             KORVALA_TRY_VOID(list_summaries(*engine_, true));
             return {};
           }},
          {"get secret",
           [&]() -> Expected<void, VaultError> {
             KORVALA_TRY_VOID(get_item_secret(*engine_, id));
             return {};
           }},
          {"get item",
           [&]() -> Expected<void, VaultError> {
             KORVALA_TRY_VOID(get_item_with_secret(*engine_, id));
             return {};
           }},
          {"save",
           [&]() -> Expected<void, VaultError> {
             auto item = testing::make_item("New");
             KORVALA_TRY_VOID(save_vault_item(*engine_, item.summary, item.secret));
             return {};
           }},
          {"delete", [&] { return delete_item_permanently(*engine_, id); }},
          {"put attachment",
           [&]() -> Expected<void, VaultError> {
             KORVALA_TRY_VOID(
                 put_attachment(*engine_, id, "a.bin", "application/octet-stream", {}));
             return {};
           }},
          {"read attachment",
           [&]() -> Expected<void, VaultError> {
             // No attachment has this id. The answer must still be Locked, so the check for the
             // key has to come before any lookup.
             KORVALA_TRY_VOID(read_attachment(*engine_, id, id));
             return {};
           }},
          {"remove attachment", [&] { return remove_attachment(*engine_, id, id); }},
          {"verify",
           [&]() -> Expected<void, VaultError> {
             // The password is the right one, yet the answer is Locked: checking a password is no
             // way around unlocking.
             KORVALA_TRY_VOID(verify_master_password(*engine_, kPassword, std::nullopt));
             return {};
           }},
          {"copy key",
           [&]() -> Expected<void, VaultError> {
             KORVALA_TRY_VOID(copy_master_key(*engine_));
             return {};
           }},
          {"set decoy",
           [&] { return set_decoy_password(*engine_, "decoy-1", kPassword, std::nullopt); }},
      };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    auto result = operation();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Locked);
  }
  // SQLite keeps its rollback journal under this name during a write. Its absence shows that no
  // refused operation left a write unfinished.
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-journal"));
}

TEST_F(ItemStore, ListOrderIsFavouritesThenLowerCasedTitle) {
  struct Entry {
    const char* title;
    bool favorite;
    bool trashed;
  };
  // The titles are picked to tell orderings apart. Compared without lower-casing, "Banana" would
  // come before "abc". "Ab" comes before "abc" because its lower-cased form is a prefix. "Ärger"
  // comes last because titles compare by bytes, and its first UTF-8 byte is above every ASCII
  // letter.
  const Entry entries[] = {{"cherry", false, false}, {"zeta", true, false},
                           {"Banana", false, false}, {"abc", false, false},
                           {"Ab", false, false},     {"apple", false, false},
                           {"Ärger", false, false},  {"gone", false, true}};
  for (const Entry& entry : entries) {
    auto item = testing::make_item(entry.title);
    item.summary.isFavorite = entry.favorite;
    item.summary.isTrashed = entry.trashed;
    save(item);
  }
  auto titles = [&](bool include_trashed) {
    std::vector<std::string> out;
    const auto listed = list_summaries(*engine_, include_trashed);
    for (const auto& s : *listed) out.push_back(s.title);
    return out;
  };
  EXPECT_EQ(titles(false),
            (std::vector<std::string>{"zeta", "Ab", "abc", "apple", "Banana", "cherry", "Ärger"}));
  // A trashed item takes its ordinary place by title and is not moved to the end: "gone" stands
  // between "cherry" and "Ärger".
  EXPECT_EQ(titles(true), (std::vector<std::string>{"zeta", "Ab", "abc", "apple", "Banana",
                                                    "cherry", "gone", "Ärger"}));
}

TEST_F(ItemStore, RevisionTable) {
  struct Case {
    std::int64_t stored;  // 0: a new item
    std::int64_t given;
    std::int64_t expected;
  };
  // A new item keeps a positive revision and otherwise starts at 1, so -4 becomes 1 and 5 stays 5.
  // For a stored item the result is one more than the larger of the two: 7 and 3 give 8, 7 and 10
  // give 11.
  const Case cases[] = {{0, 0, 1}, {0, -4, 1}, {0, 5, 5}, {7, 3, 8}, {7, 10, 11}, {7, 7, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << " / " << c.given);
    auto item = testing::make_item("Revisions");
    if (c.stored != 0) {
      item.summary.revision = c.stored;
      // Relies on the rule for new items to set up the stored revision: a first save with 7 is
      // stored as 7.
      item.summary = save(item);
      ASSERT_EQ(item.summary.revision, c.stored);
    }
    item.summary.revision = c.given;
    EXPECT_EQ(save(item).revision, c.expected);
  }
}

TEST_F(ItemStore, RevisionAtTheTopOfTheRangeIsRefusedWithoutWriting) {
  auto item = testing::make_item("Top");
  // A new item may be stored with the largest value, since nothing is added to it. Any later
  // change would need one more and overflow.
  item.summary.revision = std::numeric_limits<std::int64_t>::max();
  item.summary = save(item);
  ASSERT_EQ(item.summary.revision, std::numeric_limits<std::int64_t>::max());
  const auto rows_before = RawVaultFile(path_).rows("SELECT * FROM vault_records;");

  // All three operations raise the item's revision, so all three must refuse. The removal names an
  // attachment that does not exist, yet the revision error is expected, so that check comes before
  // the search for the attachment.
  auto attempts = {
      std::function<Expected<void, VaultError>()>([&]() -> Expected<void, VaultError> {
        KORVALA_TRY_VOID(save_vault_item(*engine_, item.summary, item.secret));
        return {};
      }),
      std::function<Expected<void, VaultError>()>([&]() -> Expected<void, VaultError> {
        KORVALA_TRY_VOID(put_attachment(*engine_, item.summary.id, "a", "b", {}));
        return {};
      }),
      std::function<Expected<void, VaultError>()>(
          [&] { return remove_attachment(*engine_, item.summary.id, item.summary.id); }),
  };
  for (const auto& attempt : attempts) {
    auto result = attempt();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), VaultError::sqlite("revision out of range"));
  }
  // Whole rows are compared, so even a rewrite that kept the revision would show up, for instance
  // through a new nonce.
  EXPECT_EQ(RawVaultFile(path_).rows("SELECT * FROM vault_records;"), rows_before);
  EXPECT_EQ(RawVaultFile(path_).count("SELECT COUNT(*) FROM vault_attachments;"), 0);
}

TEST_F(ItemStore, SaveSettlesTimesAndCarriesAttachmentsOver) {
  auto item = testing::make_item("Times");
  item.summary.createdAt = 1000;
  item.summary.updatedAt = 2000;
  // The given update time of 2000 is replaced by the clock's 5000, while the creation time of a
  // new item is kept as given.
  now_ = 5000;
  auto saved = save(item);
  EXPECT_EQ(saved.createdAt, 1000);
  EXPECT_EQ(saved.updatedAt, 5000);

  ASSERT_TRUE(put_attachment(*engine_, saved.id, "a.txt", "text/plain", testing::bytes_of_text("x"))
                  .has_value());
  now_ = 9000;
  item.summary.createdAt = 42;  // ignored for an existing item
  // An empty list does not mean "remove all". The stored attachments are carried over, so a caller
  // holding an old summary does not lose them by saving.
  item.summary.attachments.clear();
  saved = save(item);
  EXPECT_EQ(saved.createdAt, 1000);
  EXPECT_EQ(saved.updatedAt, 9000);
  ASSERT_EQ(saved.attachments.size(), 1u);

  // A non-empty given list stands as given.
  VaultAttachmentMeta other = saved.attachments[0];
  other.fileName = "renamed.txt";
  item.summary.attachments = {other};
  saved = save(item);
  ASSERT_EQ(saved.attachments.size(), 1u);
  EXPECT_EQ(saved.attachments[0].fileName, "renamed.txt");

  // After reading the file again, the listed summary must equal the one the last save returned,
  // which shows that the returned values were also the stored ones.
  relock();
  auto listed = list_summaries(*engine_, true);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0), saved);
}

// Builds entries whose reason "given" and time 1 set them apart from an entry the engine adds by
// itself.
std::vector<PasswordHistoryEntry> history_of(std::initializer_list<const char*> passwords) {
  std::vector<PasswordHistoryEntry> out;
  for (const char* password : passwords) {
    PasswordHistoryEntry entry;
    entry.id = *new_uuid_v4();
    entry.previousPassword = SecretText(password);
    entry.changedAt = 1;
    entry.reason = SecretText("given");
    out.push_back(std::move(entry));
  }
  return out;
}

TEST_F(ItemStore, PasswordHistoryRules) {
  struct Case {
    const char* name;
    const char* stored_password;
    std::vector<PasswordHistoryEntry> stored_history;
    const char* new_password;
    std::vector<PasswordHistoryEntry> given_history;
    std::vector<std::string> expected;  // previous passwords, newest first
  };
  std::vector<PasswordHistoryEntry> thirty;
  // Saving a new password puts "old" in front of "0" to "29", which makes 31 entries. The limit is
  // thirty, so the oldest, "29", drops out and the list ends with "28".
  std::vector<std::string> thirty_expected{"old"};
  for (int i = 0; i < 30; ++i) {
    thirty.push_back(history_of({"h"})[0]);
    thirty[i].previousPassword = SecretText(std::to_string(i));
    if (i < 29) thirty_expected.push_back(std::to_string(i));
  }
  // Thirty-five given entries with an unchanged password are expected back in full. The cut to
  // thirty belongs to adding an entry and is not applied to every save.
  std::vector<PasswordHistoryEntry> thirty_five = thirty;
  for (int i = 30; i < 35; ++i) thirty_five.push_back(thirty[0]);
  std::vector<std::string> thirty_five_expected;
  for (const auto& e : thirty_five) thirty_five_expected.emplace_back(e.previousPassword.view());

  const Case cases[] = {
      {"changed", "old", {}, "new", {}, {"old"}},
      {"unchanged", "same", history_of({"x"}), "same", {}, {"x"}},
      {"stored password empty", "", {}, "new", {}, {}},
      {"empty given list keeps the stored one",
       "old",
       history_of({"a", "b"}),
       "new",
       {},
       {"old", "a", "b"}},
      {"given list replaces the stored one",
       "old",
       history_of({"a"}),
       "new",
       history_of({"g"}),
       {"old", "g"}},
      {"given list, unchanged password",
       "same",
       history_of({"a"}),
       "same",
       history_of({"g"}),
       {"g"}},
      {"cut to thirty", "old", thirty, "new", {}, thirty_expected},
      {"more than thirty given, unchanged", "same", {}, "same", thirty_five, thirty_five_expected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = testing::make_item("History", c.stored_password);
    // The first save stores this history as it is, because a new item has no earlier password to
    // record.
    item.secret.passwordHistory = c.stored_history;
    item.summary = save(item);
    // Moves the clock between the two saves, so that the time of an added entry can only come from
    // the second one.
    now_ += 1000;
    item.secret.password = SecretText(c.new_password);
    item.secret.passwordHistory = c.given_history;
    const auto saved = save(item);
    const auto secret = secret_of(saved.id);
    std::vector<std::string> got;
    for (const auto& e : secret.passwordHistory) got.emplace_back(e.previousPassword.view());
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(secret.password, SecretText(c.new_password));
    // An entry is added only if there was a password before and it really changed. Replacing an
    // empty password or saving the same one leaves no trace.
    const bool added =
        c.stored_password[0] != '\0' && std::string_view(c.stored_password) != c.new_password;
    if (added) {
      const auto& entry = secret.passwordHistory.front();
      // The fixed reason text marks the entry as made by the engine. Entries from history_of carry
      // "given" instead.
      EXPECT_EQ(entry.reason, SecretText("Tự động lưu trước khi đổi"));
      EXPECT_EQ(entry.changedAt, saved.updatedAt);
      EXPECT_EQ(entry.changedAt, now_);
      EXPECT_NE(entry.id, Uuid{});
    }
  }
}

TEST_F(ItemStore, UnreadableStoredSecretIsReplacedWithoutHistory) {
  auto item = testing::make_item("Damaged", "old");
  item.summary = save(item);
  // Only the secret part is damaged, and the vault stays unlocked. The next read fails all the
  // same, so the engine goes back to the file for the secret and does not answer from memory.
  RawVaultFile(path_).flip_byte("vault_records", "secret_ct",
                                "record_id = " + testing::blob_literal(item.summary.id), 5);
  EXPECT_TRUE(testing::is_aead_failure(get_item_secret(*engine_, item.summary.id).error()));
  item.secret.password = SecretText("new");
  // The save looks up the old password to extend the history. A secret that no longer opens must
  // not block it, or the item could not be repaired; the old password is simply not recorded.
  const auto saved = save(item);
  const auto secret = secret_of(saved.id);
  EXPECT_EQ(secret.password, SecretText("new"));
  EXPECT_TRUE(secret.passwordHistory.empty());
}

TEST_F(ItemStore, TrashAndRestoreKeepSecretHistoryAndAttachments) {
  auto item = testing::make_item("Trash me", "old");
  item.summary = save(item);
  item.secret.password = SecretText("new");
  item.summary = save(item);
  ASSERT_TRUE(put_attachment(*engine_, item.summary.id, "f", "application/octet-stream",
                             testing::bytes_of_text("content"))
                  .has_value());
  // The first pass moves the item to the trash and the second takes it out again, both through an
  // ordinary save.
  for (bool trashed : {true, false}) {
    SCOPED_TRACE(trashed);
    // Read again in each pass, because the attachment and the previous pass have changed the
    // stored summary and its revision.
    auto before = get_item_with_secret(*engine_, item.summary.id);
    ASSERT_TRUE(before.has_value());
    now_ += 500;
    before->summary.isTrashed = trashed;
    const auto after = save_vault_item(*engine_, before->summary, before->secret);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->isTrashed, trashed);
    EXPECT_EQ(after->revision, before->summary.revision + 1);
    EXPECT_EQ(after->updatedAt, now_);
    EXPECT_EQ(after->attachments, before->summary.attachments);
    // The whole secret is compared, history included: the password did not change, so the save may
    // not add an entry.
    EXPECT_EQ(secret_of(item.summary.id), before->secret);
    auto content = read_attachment(*engine_, item.summary.id, after->attachments[0].id);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::string(content->begin(), content->end()), "content");
    EXPECT_EQ(list_summaries(*engine_, false)->size(), trashed ? 0u : 1u);
  }
}

TEST_F(ItemStore, DeleteRemovesTheRecordAndItsChunks) {
  auto keep = testing::make_item("Keep");
  keep.summary = save(keep);
  ASSERT_TRUE(
      put_attachment(*engine_, keep.summary.id, "k", "t", testing::bytes_of_text("k")).has_value());
  auto item = testing::make_item("Delete me");
  item.summary.isTrashed = false;  // deleting does not need the trash
  item.summary = save(item);
  ASSERT_TRUE(
      put_attachment(*engine_, item.summary.id, "a", "t", std::vector<std::uint8_t>(70000, 1))
          .has_value());
  // The 70000 bytes take two chunks and the single byte of the kept item takes one, which makes
  // three.
  EXPECT_EQ(RawVaultFile(path_).count("SELECT COUNT(*) FROM vault_attachments;"), 3);

  ASSERT_TRUE(delete_item_permanently(*engine_, item.summary.id).has_value());
  EXPECT_EQ(get_item_with_secret(*engine_, item.summary.id).error(),
            VaultError::item_not_found(item.summary.id));
  // Deleting a second time is an error, not a silent success.
  EXPECT_EQ(delete_item_permanently(*engine_, item.summary.id).error().kind, Kind::ItemNotFound);
  RawVaultFile raw(path_);
  // Only the kept item's chunk is left, so the deletion was limited to the chunks of its own item.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 1);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records WHERE record_id = " +
                      testing::blob_literal(item.summary.id) + ";"),
            0);
  relock();
  EXPECT_EQ(list_summaries(*engine_, true)->size(), 1u);
}

TEST_F(ItemStore, DeletionFailingHalfwayKeepsChunksRecordAndCache) {
  auto item = testing::make_item("Stays whole", "kept-pw");
  item.summary = save(item);
  const auto meta =
      put_attachment(*engine_, item.summary.id, "a", "t", testing::bytes_of_text("chunk"));
  ASSERT_TRUE(meta.has_value());
  // Taken after the attachment was added, since that changed the summary. The copy from the save
  // would not match.
  const auto cached = get_item_with_secret(*engine_, item.summary.id)->summary;
  RawVaultFile raw(path_);
  const auto rows_before = raw.item_rows();
  // The chunk deletion runs; the record deletion after it is refused.
  raw.exec(
      "CREATE TRIGGER refuse_record_delete BEFORE DELETE ON vault_records "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");

  // The chunks are already deleted when the trigger refuses the record. Both deletions must share
  // a transaction, or the item would remain without its content.
  const auto failed = delete_item_permanently(*engine_, item.summary.id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Sqlite);
  EXPECT_EQ(raw.item_rows(), rows_before);
  const auto still = get_item_with_secret(*engine_, item.summary.id);
  ASSERT_TRUE(still.has_value());
  // The cached summary may go only once the deletion is final. Dropped earlier, the item would
  // vanish from the open vault while still in the file.
  EXPECT_EQ(still->summary, cached);
  EXPECT_TRUE(read_attachment(*engine_, item.summary.id, meta->id).has_value());

  // No transaction is left open: once allowed, the deletion goes through and lasts.
  raw.exec("DROP TRIGGER refuse_record_delete;");
  ASSERT_TRUE(delete_item_permanently(*engine_, item.summary.id).has_value());
  relock();
  EXPECT_TRUE(list_summaries(*engine_, true)->empty());
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 0);
}

TEST_F(ItemStore, ItemInTheMapWithoutItsRowIsNotFound) {
  auto item = testing::make_item("Row gone");
  item.summary = save(item);
  // The row is removed behind the engine's back. Its map still lists the id, so the missing row
  // shows only when the secret is fetched.
  RawVaultFile(path_).exec("DELETE FROM vault_records WHERE record_id = " +
                           testing::blob_literal(item.summary.id) + ";");
  EXPECT_EQ(get_item_secret(*engine_, item.summary.id).error(),
            VaultError::item_not_found(item.summary.id));
}

TEST_F(ItemStore, ChangedRevisionColumnNoLongerOpens) {
  auto item = testing::make_item("Tampered");
  item.summary = save(item);
  RawVaultFile(path_).exec("UPDATE vault_records SET revision = revision + 1 WHERE record_id = " +
                           testing::blob_literal(item.summary.id) + ";");
  // The revision column itself is not encrypted, but both sealed parts are tied to its value.
  // Raising it by one makes them fail to open, so a changed number cannot pass unnoticed.
  EXPECT_TRUE(testing::is_aead_failure(get_item_secret(*engine_, item.summary.id).error()));
  relock();
  EXPECT_TRUE(list_summaries(*engine_, true)->empty()) << "its summary part no longer opens";
}

TEST_F(ItemStore, DecoySaveOfAPrimaryIdLeavesThePrimaryItemIntact) {
  ASSERT_TRUE(set_decoy_password(*engine_, "decoy-1", kPassword, std::nullopt).has_value());
  auto primary = testing::make_item("Primary", "primary-secret");
  primary.summary = save(primary);
  // The sentinel is a record of the vault's own that is not listed as an item. Its id is noted
  // here to check that a decoy save cannot overwrite it.
  Uuid primary_sentinel{};
  engine_->with_state(
      [&](VaultEngineState& state) { primary_sentinel = state.sentinel_record_id; });

  // Switches from the primary to the decoy vault without locking first. Both live in the same
  // file.
  ASSERT_TRUE(unlock_with_password(*engine_, "decoy-1", std::nullopt).has_value());
  // Both ids belong to rows that the decoy vault does not list.
  for (const Uuid& taken : {primary.summary.id, primary_sentinel}) {
    auto intruder = testing::make_item("Decoy copy", "decoy-secret");
    intruder.summary.id = taken;
    const auto saved = save(intruder);
    // The save succeeds under a new id. Writing to the taken one would destroy the primary item or
    // its sentinel, so the caller must go on with the returned id.
    EXPECT_NE(saved.id, taken);
    EXPECT_EQ(saved.title, "Decoy copy");
    EXPECT_EQ(secret_of(saved.id).password, SecretText("decoy-secret"));
  }
  // A new id that collides with nothing keeps its id.
  auto fresh = testing::make_item("Fresh");
  EXPECT_EQ(save(fresh).id, fresh.summary.id);

  auto outcome = unlock_with_password(*engine_, kPassword, std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  // The items saved under the decoy password are in the same file but are not counted here.
  EXPECT_EQ(outcome->item_count, 1u);
  engine_->with_state([&](VaultEngineState& state) {
    EXPECT_TRUE(state.sentinel_found);
    EXPECT_EQ(state.sentinel_record_id, primary_sentinel);
  });
  auto full = get_item_with_secret(*engine_, primary.summary.id);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->summary, primary.summary);
  EXPECT_EQ(full->secret.password, SecretText("primary-secret"));
}

TEST_F(ItemStore, BatchSaveAppliesTheOneItemRulesAndSeesEarlierSavesAsStored) {
  auto existing = testing::make_item("Existing", "old-pw");
  existing.summary = save(existing);
  Uuid sentinel{};
  engine_->with_state([&](VaultEngineState& state) { sentinel = state.sentinel_record_id; });

  auto fresh = testing::make_item("Fresh", "first-pw");
  // Same id as the item it is copied from, so the batch saves this item twice and the second save
  // has to treat the first as stored.
  auto fresh_again = fresh;
  fresh_again.secret.password = SecretText("second-pw");
  auto changed = existing;
  changed.secret.password = SecretText("new-pw");
  // A new item on the sentinel's id moves to a fresh id; its second save follows it.
  auto on_sentinel = testing::make_item("On sentinel", "s1");
  on_sentinel.summary.id = sentinel;
  auto on_sentinel_again = on_sentinel;
  on_sentinel_again.secret.password = SecretText("s2");

  std::vector<FullVaultItem> batch;
  // The order matters, because results come back in the same order: 0 and 2 are the two saves of
  // the fresh item, 1 is the existing one, 3 and 4 are the two on the sentinel's id.
  for (const auto* item : {&fresh, &changed, &fresh_again, &on_sentinel, &on_sentinel_again}) {
    batch.push_back(FullVaultItem{item->summary, item->secret});
  }
  now_ += 1000;
  auto saved = save_vault_items(*engine_, std::move(batch));
  ASSERT_TRUE(saved.has_value()) << vault_error_to_string(saved.error());
  // One result for each given item, even where two of them are saves of the same one.
  ASSERT_EQ(saved->size(), 5u);

  const FullVaultItem& fresh_first = (*saved)[0];
  const FullVaultItem& fresh_last = (*saved)[2];
  EXPECT_EQ(fresh_first.summary.revision, 1);
  EXPECT_EQ(fresh_last.summary.id, fresh.summary.id);
  // The first save in the batch gave revision 1, so the second gives 2 and records "first-pw",
  // just as two separate saves would.
  EXPECT_EQ(fresh_last.summary.revision, 2);
  EXPECT_EQ(fresh_last.summary.createdAt, fresh_first.summary.createdAt);
  ASSERT_EQ(fresh_last.secret.passwordHistory.size(), 1u);
  EXPECT_EQ(fresh_last.secret.passwordHistory[0].previousPassword, SecretText("first-pw"));

  EXPECT_EQ((*saved)[1].summary.revision, existing.summary.revision + 1);
  ASSERT_EQ((*saved)[1].secret.passwordHistory.size(), 1u);
  EXPECT_EQ((*saved)[1].secret.passwordHistory[0].previousPassword, SecretText("old-pw"));

  EXPECT_NE((*saved)[3].summary.id, sentinel);
  // Both entries were given the sentinel's id. The second must follow the first to its new id, or
  // one item would end up as two.
  EXPECT_EQ((*saved)[4].summary.id, (*saved)[3].summary.id);
  EXPECT_EQ((*saved)[4].summary.revision, 2);

  // What the batch returned is what the file holds, after a fresh unlock too.
  relock();
  // Results 0 and 3 were overwritten later in the same batch, so only the last save of each item
  // is compared with the file.
  for (std::size_t i : {1u, 2u, 4u}) {
    auto stored = get_item_with_secret(*engine_, (*saved)[i].summary.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (*saved)[i]);
  }
  // Five saves leave three items: the existing one, the fresh one and the one moved off the
  // sentinel's id.
  EXPECT_EQ(list_summaries(*engine_, true)->size(), 3u);
  engine_->with_state([&](VaultEngineState& state) { EXPECT_TRUE(state.sentinel_found); });
}

TEST_F(ItemStore, FailedBatchLeavesCacheAndFileAsTheyWere) {
  auto kept = testing::make_item("Kept", "kept-pw");
  kept.summary = save(kept);
  auto changed = kept;
  changed.secret.password = SecretText("never-stored");
  RawVaultFile raw(path_);
  const auto rows_before = raw.item_rows();
  const auto listed_before = *list_summaries(*engine_, true);
  // The third record written in the batch is refused.
  const auto rows = raw.count("SELECT COUNT(*) FROM vault_records;");
  // Saving the existing item adds no row. "One" is inserted while the count still equals the old
  // one and raises it by one; that meets the condition, so "Two" is refused after two records have
  // been written.
  raw.exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON vault_records WHEN (SELECT COUNT(*) "
      "FROM vault_records) >= " +
      std::to_string(rows + 1) + " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");

  std::vector<FullVaultItem> batch;
  batch.push_back(FullVaultItem{changed.summary, changed.secret});
  for (const char* title : {"One", "Two"}) {
    auto item = testing::make_item(title);
    batch.push_back(FullVaultItem{item.summary, item.secret});
  }
  const auto failed = save_vault_items(*engine_, std::move(batch));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Sqlite);
  // The two records written before the refusal must be gone again: the batch is stored as a whole
  // or not at all.
  EXPECT_EQ(raw.item_rows(), rows_before);
  // The listing is answered by the open engine, so the cache too may take over new summaries only
  // after the whole batch is stored.
  EXPECT_EQ(*list_summaries(*engine_, true), listed_before);
  EXPECT_EQ(secret_of(kept.summary.id).password, SecretText("kept-pw"));

  // No transaction is left open: the next save lasts.
  raw.exec("DROP TRIGGER refuse_third;");
  save(testing::make_item("Later"));
  relock();
  // "Kept" and "Later" remain. "One" was written in the failed batch and must not turn up after
  // the file is read again.
  EXPECT_EQ(list_summaries(*engine_, true)->size(), 2u);
}

}  // namespace
}  // namespace korvala
