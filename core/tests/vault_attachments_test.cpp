// Attachments: chunking, reading back with the digest check, damaged chunk rows, removal
// and the transaction around an add.
#include "korvala/vault/attachments.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;
using Kind = VaultError::Kind;

class Attachments : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    test_seams::set_clock([this] { return now_ += 10; });
    engine_ = create();
    ASSERT_TRUE(engine_);
    item_ = testing::make_item("With files", "secret-pw");
    item_.summary = *save_vault_item(*engine_, item_.summary, item_.secret);
  }
  void TearDown() override {
    engine_.reset();
    test_seams::set_clock(nullptr);
    test_seams::set_sqlite_busy_timeout_ms(std::nullopt);
    VaultTest::TearDown();
  }

  VaultAttachmentMeta put(ByteView content, const Uuid* item = nullptr) {
    auto meta = put_attachment(*engine_, item ? *item : item_.summary.id, "file.bin",
                               "application/octet-stream", content);
    EXPECT_TRUE(meta.has_value()) << (meta ? "" : vault_error_to_string(meta.error()));
    return meta ? *meta : VaultAttachmentMeta{};
  }
  VaultItemSummary current() {
    return engine_->with_state(
        [&](VaultEngineState& state) { return state.summaries.at(item_.summary.id); });
  }
  std::string where_attachment(const VaultAttachmentMeta& meta) {
    return "attachment_id = " + testing::blob_literal(meta.id);
  }
  VaultError read_error(const VaultAttachmentMeta& meta) {
    auto content = read_attachment(*engine_, item_.summary.id, meta.id);
    EXPECT_FALSE(content.has_value());
    return content ? VaultError{} : content.error();
  }

  double now_ = 1'700'000'000'000.0;
  VaultEngineHandle engine_;
  testing::TestItem item_;
};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST_F(Attachments, SizeTable) {
  struct Case {
    std::size_t size;
    std::vector<std::int64_t> chunk_ct_sizes;
  };
  const Case cases[] = {
      {0, {272}}, {1, {17}}, {65536, {65552}}, {65537, {65552, 17}}, {131072, {65552, 65552}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto content = pattern(c.size);
    const auto before = current();
    const auto meta = put(content);
    EXPECT_EQ(meta.byteSize, c.size);
    EXPECT_EQ(meta.sha256Hex, sha256_hex(content));
    EXPECT_EQ(meta.fileName, "file.bin");
    EXPECT_EQ(meta.mimeType, "application/octet-stream");

    const auto after = current();
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_GT(after.updatedAt, before.updatedAt);
    ASSERT_FALSE(after.attachments.empty());
    EXPECT_EQ(after.attachments.back(), meta);
    EXPECT_EQ(get_item_secret(*engine_, item_.summary.id)->password, SecretText("secret-pw"));

    RawVaultFile raw(path_);
    std::vector<std::int64_t> sizes;
    for (const auto& row : raw.rows("SELECT chunk_index, length(chunk_ct), length(nonce) FROM "
                                    "vault_attachments WHERE " +
                                    where_attachment(meta) + " ORDER BY chunk_index;")) {
      EXPECT_EQ(std::string(row[0].begin(), row[0].end()), std::to_string(sizes.size()));
      EXPECT_EQ(std::string(row[2].begin(), row[2].end()), "12");
      sizes.push_back(std::stoll(std::string(row[1].begin(), row[1].end())));
    }
    EXPECT_EQ(sizes, c.chunk_ct_sizes);

    auto read = read_attachment(*engine_, item_.summary.id, meta.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::equal(read->begin(), read->end(), content.begin(), content.end()));
  }
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Attachments, SameContentTwiceGivesTwoAttachments) {
  const auto content = pattern(100);
  const auto a = put(content);
  const auto b = put(content);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.sha256Hex, b.sha256Hex);
  EXPECT_EQ(current().attachments.size(), 2u);
}

TEST_F(Attachments, UnknownItemOrAttachmentIsNotFound) {
  const auto meta = put(pattern(10));
  const Uuid stranger = *new_uuid_v4();
  EXPECT_EQ(put_attachment(*engine_, stranger, "a", "b", {}).error(),
            VaultError::item_not_found(stranger));
  EXPECT_EQ(remove_attachment(*engine_, stranger, meta.id).error(),
            VaultError::item_not_found(stranger));
  EXPECT_EQ(read_attachment(*engine_, stranger, meta.id).error(),
            VaultError::attachment_not_found(meta.id));
  EXPECT_EQ(read_attachment(*engine_, item_.summary.id, stranger).error(),
            VaultError::attachment_not_found(stranger));
}

TEST_F(Attachments, UnreadableSecretStopsTheAddBeforeAnyWrite) {
  RawVaultFile(path_).flip_byte("vault_records", "secret_ct",
                                "record_id = " + testing::blob_literal(item_.summary.id), -1);
  const auto rows_before = RawVaultFile(path_).rows("SELECT * FROM vault_records;");
  auto meta = put_attachment(*engine_, item_.summary.id, "a", "b", pattern(5));
  ASSERT_FALSE(meta.has_value());
  EXPECT_TRUE(testing::is_aead_failure(meta.error()));
  RawVaultFile raw(path_);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 0);
  EXPECT_EQ(raw.rows("SELECT * FROM vault_records;"), rows_before);
  EXPECT_TRUE(current().attachments.empty());
}

TEST_F(Attachments, DamagedChunkRowsAreRefused) {
  struct Case {
    const char* name;
    std::string (*sql)(const std::string& where, const std::string& other_where);
    Kind expected;
  };
  const Case cases[] = {
      {"all rows missing",
       [](const std::string& w, const std::string&) {
         return "DELETE FROM vault_attachments WHERE " + w + ";";
       },
       Kind::AttachmentNotFound},
      {"middle row missing",
       [](const std::string& w, const std::string&) {
         return "DELETE FROM vault_attachments WHERE " + w + " AND chunk_index = 1;";
       },
       Kind::Crypto},
      {"last row missing",
       [](const std::string& w, const std::string&) {
         return "DELETE FROM vault_attachments WHERE " + w + " AND chunk_index = 2;";
       },
       Kind::Crypto},
      {"rows swapped",
       [](const std::string& w, const std::string&) {
         return "UPDATE vault_attachments SET chunk_index = 9 WHERE " + w +
                " AND chunk_index = 0; UPDATE vault_attachments SET chunk_index = 0 WHERE " + w +
                " AND chunk_index = 1; UPDATE vault_attachments SET chunk_index = 1 WHERE " + w +
                " AND chunk_index = 9;";
       },
       Kind::Crypto},
      {"row from another attachment",
       [](const std::string& w, const std::string& o) {
         return "UPDATE vault_attachments SET chunk_ct = (SELECT chunk_ct FROM vault_attachments "
                "WHERE " +
                o + " AND chunk_index = 0), nonce = (SELECT nonce FROM vault_attachments WHERE " +
                o + " AND chunk_index = 0) WHERE " + w + " AND chunk_index = 0;";
       },
       Kind::Crypto},
      {"extra row",
       [](const std::string& w, const std::string&) {
         return "INSERT INTO vault_attachments SELECT attachment_id, record_id, 3, nonce, chunk_ct "
                "FROM vault_attachments WHERE " +
                w + " AND chunk_index = 2;";
       },
       Kind::Crypto},
      {"chunk index beyond 32 bits",
       [](const std::string& w, const std::string&) {
         return "UPDATE vault_attachments SET chunk_index = 4294967298 WHERE " + w +
                " AND chunk_index = 2;";
       },
       Kind::Sqlite},
  };
  const auto content = pattern(2 * 65536 + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto meta = put(content);
    const auto other = put(content);
    RawVaultFile(path_).exec(c.sql(where_attachment(meta), where_attachment(other)));
    const VaultError error = read_error(meta);
    EXPECT_EQ(error.kind, c.expected);
    if (c.expected == Kind::Crypto) {
      EXPECT_TRUE(testing::is_aead_failure(error));
    }
    EXPECT_TRUE(read_attachment(*engine_, item_.summary.id, other.id).has_value());
  }
}

TEST_F(Attachments, ChunksOfAnotherItemDoNotOpen) {
  auto second = testing::make_item("Second");
  second.summary = *save_vault_item(*engine_, second.summary, second.secret);
  const auto content = pattern(300);
  const auto meta = put(content);
  // The same attachment id listed on the second item, its rows moved there.
  RawVaultFile(path_).exec(
      "UPDATE vault_attachments SET record_id = " + testing::blob_literal(second.summary.id) +
      " WHERE " + where_attachment(meta) + ";");
  auto full = get_item_with_secret(*engine_, second.summary.id);
  full->summary.attachments = {meta};
  ASSERT_TRUE(save_vault_item(*engine_, full->summary, full->secret).has_value());
  EXPECT_TRUE(
      testing::is_aead_failure(read_attachment(*engine_, second.summary.id, meta.id).error()));
  EXPECT_EQ(read_error(meta).kind, Kind::AttachmentNotFound);
}

TEST_F(Attachments, ChangedDigestIsRefusedEvenWhenEveryChunkOpens) {
  const auto meta = put(pattern(1000));
  auto full = get_item_with_secret(*engine_, item_.summary.id);
  full->summary.attachments[0].sha256Hex[0] =
      full->summary.attachments[0].sha256Hex[0] == '0' ? '1' : '0';
  ASSERT_TRUE(save_vault_item(*engine_, full->summary, full->secret).has_value());
  EXPECT_TRUE(testing::is_aead_failure(read_error(meta)));
}

TEST_F(Attachments, RecordedSizeIsNotTrustedForTheReservation) {
  const auto content = pattern(70000);
  const auto meta = put(content);
  auto full = get_item_with_secret(*engine_, item_.summary.id);
  full->summary.attachments[0].byteSize = std::uint64_t{1} << 62;
  ASSERT_TRUE(save_vault_item(*engine_, full->summary, full->secret).has_value());
  auto read = read_attachment(*engine_, item_.summary.id, meta.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), content.size());
}

TEST_F(Attachments, RemoveDropsTheDescriptionAndThisItemsChunksOnly) {
  const auto meta = put(pattern(10));
  auto other_item = testing::make_item("Other");
  other_item.summary = *save_vault_item(*engine_, other_item.summary, other_item.secret);
  const auto revision = current().revision;

  // Another item naming this attachment id removes nothing of this item's.
  ASSERT_TRUE(remove_attachment(*engine_, other_item.summary.id, meta.id).has_value());
  EXPECT_TRUE(read_attachment(*engine_, item_.summary.id, meta.id).has_value());
  EXPECT_EQ(RawVaultFile(path_).count("SELECT COUNT(*) FROM vault_attachments;"), 1);

  // An identifier the item does not list still raises the revision.
  ASSERT_TRUE(remove_attachment(*engine_, item_.summary.id, *new_uuid_v4()).has_value());
  EXPECT_EQ(current().revision, revision + 1);
  EXPECT_EQ(current().attachments.size(), 1u);

  ASSERT_TRUE(remove_attachment(*engine_, item_.summary.id, meta.id).has_value());
  EXPECT_EQ(current().revision, revision + 2);
  EXPECT_TRUE(current().attachments.empty());
  EXPECT_EQ(read_error(meta), VaultError::attachment_not_found(meta.id));
  EXPECT_EQ(RawVaultFile(path_).count("SELECT COUNT(*) FROM vault_attachments;"), 0);
  EXPECT_EQ(get_item_secret(*engine_, item_.summary.id)->password, SecretText("secret-pw"));
}

TEST_F(Attachments, RemovalFailingAtTheRecordRewriteKeepsTheChunksAndTheCache) {
  const auto meta = put(pattern(70000));
  const auto before = current();
  RawVaultFile raw(path_);
  const auto rows_before = raw.item_rows();
  // The chunks are deleted first; rewriting the record after it is refused.
  raw.exec(
      "CREATE TRIGGER refuse_record_write BEFORE INSERT ON vault_records "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");

  const auto failed = remove_attachment(*engine_, item_.summary.id, meta.id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Sqlite);
  EXPECT_EQ(raw.item_rows(), rows_before);
  EXPECT_EQ(current(), before);
  const auto content = read_attachment(*engine_, item_.summary.id, meta.id);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(content->begin(), content->end()), pattern(70000));

  raw.exec("DROP TRIGGER refuse_record_write;");
  ASSERT_TRUE(remove_attachment(*engine_, item_.summary.id, meta.id).has_value());
  EXPECT_TRUE(current().attachments.empty());
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 0);
}

TEST_F(Attachments, FailedCommitIsRolledBackSoLaterSavesLast) {
  test_seams::set_sqlite_busy_timeout_ms(0);
  lock_vault(*engine_);
  ASSERT_TRUE(unlock_with_password(*engine_, "master-password-1", std::nullopt).has_value());
  const auto before = current();

  // A reader in the middle of a transaction keeps the commit from getting its lock.
  auto reader = std::make_unique<RawVaultFile>(path_);
  reader->exec("BEGIN; SELECT COUNT(*) FROM vault_records;");
  auto meta = put_attachment(*engine_, item_.summary.id, "a", "b", pattern(10));
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().kind, Kind::Sqlite);
  EXPECT_EQ(current(), before);
  reader->exec("COMMIT;");
  reader.reset();

  auto later = testing::make_item("Saved after the failure");
  later.summary = *save_vault_item(*engine_, later.summary, later.secret);
  RawVaultFile raw(path_);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records WHERE record_id = " +
                      testing::blob_literal(later.summary.id) + ";"),
            1);
  auto second = new_vault_engine(path_);
  auto outcome = unlock_with_password(*second, "master-password-1", std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->item_count, 2u);
}

}  // namespace
}  // namespace korvala
