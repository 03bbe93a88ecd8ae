// Single flipped bits in each kind of sealed value, seen through the engine: never a
// crash, never wrong plaintext, and nothing but the damaged value affected.
#include "korvala/vault/attachments.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;

// SetUp creates the vault with this password and every later unlock reuses it, so a refused unlock
// in these tests comes from the flipped bit.
constexpr std::string_view kPassword = "master-password-1";

struct Position {
  const char* name;
  const char* column_kind;  // "nonce" or "ct"
  // Zero or more counts from the start of the column, negative from its end. The last sixteen
  // bytes of a ciphertext column are the tag, so -16 is the first tag byte and -17 the last byte
  // before it.
  long offset;
};
// The nonce, the first and last ciphertext bytes, and the first and last tag bytes.
constexpr Position kPositions[] = {
    {"nonce first", "nonce", 0},    {"nonce last", "nonce", -1}, {"ciphertext first", "ct", 0},
    {"ciphertext last", "ct", -17}, {"tag first", "ct", -16},    {"tag last", "ct", -1},
};

class BitFlips : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    pristine_ = folder_ / "pristine.krvault";
    engine_ = create(kPassword);
    ASSERT_TRUE(engine_);
    for (const char* title : {"First", "Second", "Third"}) {
      auto item = testing::make_item(title, std::string("pw-") + title);
      items_.push_back(*save_vault_item(*engine_, item.summary, item.secret));
    }
    // 70000 bytes do not fit in one chunk, so the attachment has chunks 0 and 1 for the attachment
    // test to damage.
    attachment_ = *put_attachment(*engine_, items_[0].id, "a.bin", "application/octet-stream",
                                  std::vector<std::uint8_t>(70000, 0x5a));
    // Adding the attachment changed the first item's summary. The copy from the save is therefore
    // stale and would not equal what is listed after an unlock.
    items_[0] = list_summary(items_[0].id);
    // Read before the lock below, while the state still names the open slot. The slot test uses
    // this index to pick the row it damages.
    engine_->with_state([&](VaultEngineState& state) { slot_ = *state.unlocked_slot; });
    lock_vault(*engine_);
    std::filesystem::copy_file(path_, pristine_);
  }

  // Includes trashed items. An unknown id gives an empty summary rather than a failure.
  VaultItemSummary list_summary(const Uuid& id) {
    const auto listed = list_summaries(*engine_, true);
    for (const auto& s : *listed) {
      if (s.id == id) return s;
    }
    return {};
  }
  // Every round starts from the same undamaged bytes, so flips do not add up. Locking comes first
  // so that the engine does not go on with state read from the file being replaced. In the first
  // round the vault is already locked.
  void restore() {
    lock_vault(*engine_);
    std::filesystem::copy_file(pristine_, path_, std::filesystem::copy_options::overwrite_existing);
  }
  void unlock() {
    auto outcome = unlock_with_password(*engine_, kPassword, std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << vault_error_to_string(outcome.error());
  }
  std::string where_item(std::size_t i) {
    return "record_id = " + testing::blob_literal(items_[i].id);
  }

  std::filesystem::path pristine_;
  VaultEngineHandle engine_;
  std::vector<VaultItemSummary> items_;
  VaultAttachmentMeta attachment_;
  std::int32_t slot_ = 0;
};

TEST_F(BitFlips, InTheUnlockedSlotTheMasterPasswordNoLongerOpens) {
  for (const Position& p : kPositions) {
    SCOPED_TRACE(p.name);
    restore();
    RawVaultFile(path_).flip_byte(
        "vault_slots", std::string_view(p.column_kind) == "nonce" ? "nonce" : "wrapped_key",
        "slot_index = " + std::to_string(slot_), p.offset);
    auto outcome = unlock_with_password(*engine_, kPassword, std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    // A damaged slot gives the same answer as a wrong password, not an authentication failure as
    // for secrets and chunks.
    EXPECT_EQ(outcome.error().kind, VaultError::Kind::InvalidCredentials);
  }
}

TEST_F(BitFlips, InASummaryPartOnlyThatItemIsAbsent) {
  for (const Position& p : kPositions) {
    SCOPED_TRACE(p.name);
    restore();
    RawVaultFile(path_).flip_byte(
        "vault_records",
        std::string_view(p.column_kind) == "nonce" ? "summary_nonce" : "summary_ct", where_item(1),
        p.offset);
    unlock();
    auto listed = list_summaries(*engine_, true);
    ASSERT_TRUE(listed.has_value());
    // One unreadable summary must not make the whole listing fail: of three items, two remain, in
    // their old order.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0), items_[0]);
    EXPECT_EQ(listed->at(1), items_[2]);
    // The item was left out at unlock, so its id is unknown to the engine, although its row and
    // its intact secret part are still in the file.
    EXPECT_EQ(get_item_secret(*engine_, items_[1].id).error().kind, VaultError::Kind::ItemNotFound);
    EXPECT_EQ(get_item_secret(*engine_, items_[2].id)->password, SecretText("pw-Third"));
    engine_->with_state([](VaultEngineState& state) { EXPECT_TRUE(state.sentinel_found); });
  }
}

TEST_F(BitFlips, InASecretPartReadingFailsAuthentication) {
  for (const Position& p : kPositions) {
    SCOPED_TRACE(p.name);
    restore();
    RawVaultFile(path_).flip_byte(
        "vault_records", std::string_view(p.column_kind) == "nonce" ? "secret_nonce" : "secret_ct",
        where_item(1), p.offset);
    unlock();
    // Summary and secret are sealed separately, so the item with the damaged secret is still
    // listed and the count stays at three.
    EXPECT_EQ(list_summaries(*engine_, true)->size(), 3u);
    EXPECT_TRUE(testing::is_aead_failure(get_item_secret(*engine_, items_[1].id).error()));
    EXPECT_EQ(get_item_secret(*engine_, items_[0].id)->password, SecretText("pw-First"));
  }
}

TEST_F(BitFlips, InAnAttachmentChunkReadingFailsAuthentication) {
  for (const Position& p : kPositions) {
    // A flip in chunk 1 must fail the whole read too, even though chunk 0 still opens. No partial
    // content may come back.
    for (int chunk : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << p.name << ", chunk " << chunk);
      restore();
      // The chunk index alone is enough to find the row, because SetUp stores only one attachment
      // in the vault. With a second one the condition would need its id as well.
      RawVaultFile(path_).flip_byte(
          "vault_attachments", std::string_view(p.column_kind) == "nonce" ? "nonce" : "chunk_ct",
          "chunk_index = " + std::to_string(chunk), p.offset);
      unlock();
      EXPECT_TRUE(testing::is_aead_failure(
          read_attachment(*engine_, items_[0].id, attachment_.id).error()));
      EXPECT_EQ(get_item_secret(*engine_, items_[0].id)->password, SecretText("pw-First"));
    }
  }
}

}  // namespace
}  // namespace korvala
