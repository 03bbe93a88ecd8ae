// Creating, opening, unlocking, reopening, the decoy slot and locking a vault file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "korvala/crypto/sealing.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_file.h"
#include "korvala/vault/vault_records_json.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;
using testing::VaultTest;
using Kind = VaultError::Kind;

// Two tests spell this value out instead of using the constant: one pads it with spaces as a
// decoy, the other unlocks with the literal. A change here must be carried over to both.
constexpr std::string_view kPassword = "master-password-1";
constexpr std::string_view kDecoy = "decoy-password-1";

// The bytes count up from 0 to 63, so each call gives the same keyfile and a test can make a wrong
// one by flipping a single bit.
std::vector<std::uint8_t> keyfile_bytes() {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Runs an unlock that must fail and returns the kind of its error. If the unlock succeeds, the
// expectation records a failure and Kind::Sqlite is returned, which no caller here expects, so
// error() is never called on a success.
Kind unlock_error(VaultEngine& engine, std::string_view password,
                  std::optional<ByteView> keyfile = std::nullopt) {
  auto outcome = unlock_with_password(engine, password, keyfile);
  EXPECT_FALSE(outcome.has_value());
  return outcome ? Kind::Sqlite : outcome.error().kind;
}

// Adds nothing to the base fixture except a suite name; the tests take path_, folder_ and create()
// from VaultTest.
class VaultSession : public VaultTest {};

TEST_F(VaultSession, NewVaultIsUnlockedOnAnEmptyPrimaryPartition) {
  auto engine = create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(is_vault_unlocked(*engine));
  // The list must be empty although the state below reports a sentinel: the sentinel is a stored
  // record, but it must not show up as an item.
  auto listed = list_summaries(*engine, true);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  engine->with_state([](VaultEngineState& state) {
    EXPECT_FALSE(state.is_decoy_partition);
    EXPECT_TRUE(state.sentinel_found);
    EXPECT_TRUE(state.unlocked_slot.has_value());
  });
  // Masking with perms::all drops the set-id and sticky bits, so exactly owner read and write,
  // 0600, is compared.
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Reads the file through a separate raw connection, once without and once with a decoy, to pin the
// row counts and field lengths that make up the on-disk format.
TEST_F(VaultSession, NewVaultHoldsTheRowsOfTheFormat) {
  struct Case {
    std::optional<std::string_view> decoy;
    std::int64_t records;
  };
  // A decoy adds exactly one record, hence 9 against 10. The second round creates its vault over
  // the file left by the first.
  for (const Case& c : {Case{std::nullopt, 9}, Case{kDecoy, 10}}) {
    auto engine = create(kPassword, std::nullopt, c.decoy);
    ASSERT_TRUE(engine);
    // Locking drops the engine's connection, so the raw connection below reads a file that no
    // session holds open.
    lock_vault(*engine);
    RawVaultFile raw(path_);
    EXPECT_EQ(raw.count("PRAGMA page_size;"), 16384);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_meta;"), 3);
    // The column type is part of the format: the same magic stored as text is refused on opening,
    // as the error table below shows.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_meta WHERE typeof(val) = 'blob';"), 3);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_meta WHERE key = 'magic' AND "
                        "val = CAST('KRVVAULT1' AS BLOB);"),
              1);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_meta WHERE key = 'vault_uuid' AND "
                        "length(val) = 16;"),
              1);
    // Both slot rows must exist with the same field lengths whether or not a decoy was given, so
    // the expected count is 2 in both rounds.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_slots WHERE slot_index IN (0, 1) AND "
                        "length(salt) = 16 AND length(nonce) = 12 AND length(wrapped_key) = 272;"),
              2);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records;"), c.records);
    // Comparing with the full record count means that every record, the sentinel included, has the
    // same revision and the same field lengths; one record of another size would lower the count.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records WHERE revision = 1 AND "
                        "length(record_id) = 16 AND length(summary_nonce) = 12 AND "
                        "length(summary_ct) = 1040 AND length(secret_nonce) = 12 AND "
                        "length(secret_ct) = 1040;"),
              c.records);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_attachments;"), 0);
    const auto kdf = raw.rows("SELECT val FROM vault_meta WHERE key = 'kdf_params';");
    ASSERT_EQ(kdf.size(), 1u);
    // The stored text is compared byte for byte, so a change in key order or added whitespace in
    // the writer fails here even if the JSON means the same.
    EXPECT_EQ(std::string(kdf[0][0].begin(), kdf[0][0].end()),
              R"({"iterations":1,"memoryKiB":8,"lanes":1})");
  }
}

// Decrypts the sentinel's summary by hand, without the engine's loading code, to fix the exact
// bytes that are sealed in it.
TEST_F(VaultSession, SentinelEnvelopeIsTheBareSentinelObject) {
  auto engine = create();
  ASSERT_TRUE(engine);
  // The key, the ids and the slot must be copied out before lock_vault, which clears the master
  // key from the state.
  auto key = copy_master_key(*engine);
  ASSERT_TRUE(key.has_value());
  Uuid sentinel{};
  Uuid vault_id{};
  std::int32_t slot = -1;
  engine->with_state([&](VaultEngineState& state) {
    sentinel = state.sentinel_record_id;
    vault_id = *state.vault_uuid;
    slot = *state.unlocked_slot;
  });
  lock_vault(*engine);
  RawVaultFile raw(path_);
  const auto row =
      raw.rows("SELECT summary_nonce, summary_ct FROM vault_records WHERE record_id = " +
               testing::blob_literal(sentinel) + ";");
  ASSERT_EQ(row.size(), 1u);
  // The subkey depends on the master key, the summary purpose label and the record id, while the
  // associated data adds the vault id and revision 1. If any of these differs from what the writer
  // used, authentication fails and no plaintext comes back.
  auto subkey = derive_subkey(key->bytes(), label_bytes(labels::summary_purpose), sentinel);
  ASSERT_TRUE(subkey.has_value());
  auto plaintext =
      aes_gcm_open(row[0][0], row[0][1], subkey->bytes(), summary_aad(vault_id, sentinel, 1), true);
  ASSERT_TRUE(plaintext.has_value());
  // The whole string must match, so no further field may appear. For slot 1 the expected text is
  // {"isSentinel":true,"slotIndex":1}.
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()),
            R"({"isSentinel":true,"slotIndex":)" + std::to_string(slot) + "}");
}

TEST_F(VaultSession, PrimarySlotIndexIsChosenAtRandom) {
  std::set<std::int32_t> seen;
  // The loop stops once both indexes have been seen, usually after a few vaults. With an even
  // choice, 24 vaults in a row on one slot have a chance of 2 to the power of -23, about one in
  // 8.4 million, so a false failure is very rare.
  for (int i = 0; i < 24 && seen.size() < 2; ++i) {
    auto engine = create();
    ASSERT_TRUE(engine);
    engine->with_state([&](VaultEngineState& state) { seen.insert(*state.unlocked_slot); });
  }
  EXPECT_EQ(seen, (std::set<std::int32_t>{0, 1}));
}

// Each case damages a good vault in one way and then opens it with the correct password, so the
// damage and not the credentials must decide the error kind.
TEST_F(VaultSession, OpeningErrorTable) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a case that needs
    // captured state would require another type here.
    void (*damage)(const std::filesystem::path& path);
    Kind expected;
  };
  const Case cases[] = {
      {"missing file", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       Kind::InvalidFormat},
      {"text file",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         std::ofstream(p) << "just some text, not a database\n";
       },
       Kind::InvalidFormat},
      {"SQLite without magic",
       [](const std::filesystem::path& p) {
         RawVaultFile(p).exec("DELETE FROM vault_meta WHERE key = 'magic';");
       },
       Kind::InvalidFormat},
      {"SQLite without vault tables",
       [](const std::filesystem::path& p) {
         // The old file goes first so that the new database holds nothing but the unrelated table.
         // It is a valid SQLite file, so it is the missing tables that must be noticed.
         std::filesystem::remove(p);
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE other (x);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       Kind::InvalidFormat},
      {"magic of another version",
       [](const std::filesystem::path& p) {
         RawVaultFile(p).exec(
             "UPDATE vault_meta SET val = CAST('KRVVAULT2' AS BLOB) WHERE key = 'magic';");
       },
       Kind::InvalidFormat},
      {"magic stored as text",
       [](const std::filesystem::path& p) {
         // The characters stay the same and only the storage type changes from blob to text, so a
         // check that compares characters alone would wrongly accept this file.
         RawVaultFile(p).exec("UPDATE vault_meta SET val = 'KRVVAULT1' WHERE key = 'magic';");
       },
       Kind::InvalidFormat},
      {"vault id of 15 bytes",
       [](const std::filesystem::path& p) {
         // On a blob, substr counts bytes, so this leaves 15 of the 16 bytes and keeps the value a
         // blob.
         RawVaultFile(p).exec(
             "UPDATE vault_meta SET val = substr(val, 1, 15) WHERE key = 'vault_uuid';");
       },
       Kind::InvalidFormat},
      {"kdf_params not JSON",
       [](const std::filesystem::path& p) {
         // The text starts like real parameters but lacks the closing brace, so it must fail as
         // JSON and not because a field is absent.
         RawVaultFile(p).exec(
             "UPDATE vault_meta SET val = CAST('{\"iterations\":1' AS BLOB) WHERE key = "
             "'kdf_params';");
       },
       Kind::InvalidFormat},
      {"one slot row",
       [](const std::filesystem::path& p) {
         RawVaultFile(p).exec("DELETE FROM vault_slots WHERE slot_index = 1;");
       },
       Kind::InvalidFormat},
      {"three slot rows",
       [](const std::filesystem::path& p) {
         // The third row copies the valid fields of slot 0 under index 2. Its contents are well
         // formed, so the refusal must come from there being a row beyond the two expected.
         RawVaultFile(p).exec(
             "INSERT INTO vault_slots SELECT 2, salt, nonce, wrapped_key FROM vault_slots WHERE "
             "slot_index = 0;");
       },
       Kind::InvalidFormat},
      {"slots table missing",
       [](const std::filesystem::path& p) { RawVaultFile(p).exec("DROP TABLE vault_slots;"); },
       Kind::InvalidFormat},
      {"kdf_params with 0 iterations",
       [](const std::filesystem::path& p) {
         // This is well-formed JSON with all three fields present, and only the value 0 is
         // unusable. It is the one case reported as Crypto instead of InvalidFormat.
         RawVaultFile(p).exec(
             "UPDATE vault_meta SET val = CAST('{\"iterations\":0,\"memoryKiB\":8,\"lanes\":1}' AS "
             "BLOB) WHERE key = 'kdf_params';");
       },
       Kind::Crypto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope destroys the creating engine before the file is damaged, so no session of
      // its own is still attached to it.
      auto engine = create();
      ASSERT_TRUE(engine);
    }
    c.damage(path_);
    // This is false only for the missing file case. Comparing with it afterwards shows that a
    // failed opening neither creates a file nor deletes the one it refused.
    const bool existed = std::filesystem::exists(path_);
    auto engine = new_vault_engine(path_);
    EXPECT_EQ(unlock_error(*engine, kPassword), c.expected);
    EXPECT_FALSE(is_vault_unlocked(*engine));
    lock_vault(*engine);
    EXPECT_EQ(std::filesystem::exists(path_), existed) << "opening must not create a file";
    std::filesystem::remove(path_);
  }
}

TEST_F(VaultSession, OpeningSetsTheConnectionSettingsExplicitly) {
  // The creating engine is a temporary that ends with this statement, so the settings read below
  // belong to a connection made by opening an existing file, not by creating one.
  ASSERT_TRUE(create());
  auto engine = new_vault_engine(path_);
  ASSERT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
  engine->with_state([](VaultEngineState& state) {
    // Foreign keys, synchronous and secure_delete are settings of a connection, so they must be
    // asked on the engine's own handle; a second connection would report its own values.
    sqlite3* db = state.connection->handle();
    auto pragma = [db](const char* sql) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
      std::string value;
      if (sqlite3_step(statement) == SQLITE_ROW) {
        // The text pointer is valid only until the statement is finalized, so it is copied into a
        // string first. If no row comes back the value stays empty and the comparison fails.
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
      return value;
    };
    EXPECT_EQ(pragma("PRAGMA foreign_keys;"), "1");
    EXPECT_EQ(pragma("PRAGMA journal_mode;"), "delete");
    // SQLite reports this setting as a number, and 2 stands for FULL.
    EXPECT_EQ(pragma("PRAGMA synchronous;"), "2");
    EXPECT_EQ(pragma("PRAGMA secure_delete;"), "1");
  });
}

TEST_F(VaultSession, WrongPasswordLocksAnUnlockedEngine) {
  auto engine = create();
  ASSERT_TRUE(engine);
  // A failed unlock does not fall back to the session that was open before: the engine ends up
  // locked, and the correct password is needed again.
  EXPECT_EQ(unlock_error(*engine, "not-the-password"), Kind::InvalidCredentials);
  EXPECT_FALSE(is_vault_unlocked(*engine));
  EXPECT_EQ(list_summaries(*engine, true).error().kind, Kind::Locked);
  auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->is_decoy_partition);
}

TEST_F(VaultSession, KeyfileIsNeededForThePrimarySlotOnly) {
  const auto keyfile = keyfile_bytes();
  ASSERT_TRUE(create(kPassword, ByteView(keyfile), kDecoy));
  auto engine = new_vault_engine(path_);
  // A missing keyfile gives the same error kind as a wrong password, so the caller cannot tell
  // from the kind which of the two was at fault.
  EXPECT_EQ(unlock_error(*engine, kPassword), Kind::InvalidCredentials);
  auto other = keyfile;
  // One flipped bit, turning the first byte from 0 into 1, must be enough to keep the slot closed.
  other[0] ^= 1;
  EXPECT_EQ(unlock_error(*engine, kPassword, ByteView(other)), Kind::InvalidCredentials);
  ASSERT_TRUE(unlock_with_password(*engine, kPassword, ByteView(keyfile)).has_value());
  // The decoy slot is written without the keyfile: with it, the decoy does not open.
  EXPECT_EQ(unlock_error(*engine, kDecoy, ByteView(keyfile)), Kind::InvalidCredentials);
  auto decoy = unlock_with_password(*engine, kDecoy, std::nullopt);
  ASSERT_TRUE(decoy.has_value());
  EXPECT_TRUE(decoy->is_decoy_partition);
}

TEST_F(VaultSession, DecoyPasswordOpensEmptyPartition) {
  auto engine = create(kPassword, std::nullopt, kDecoy);
  ASSERT_TRUE(engine);
  auto item = testing::make_item("Primary item");
  ASSERT_TRUE(save_vault_item(*engine, item.summary, item.secret).has_value());

  // No lock is needed in between: unlocking an engine that is already open switches it to the
  // partition the password belongs to.
  auto decoy = unlock_with_password(*engine, kDecoy, std::nullopt);
  ASSERT_TRUE(decoy.has_value());
  EXPECT_TRUE(decoy->is_decoy_partition);
  // The file holds the primary item at this point, yet the decoy session counts none, because
  // records of the other partition are passed over.
  EXPECT_EQ(decoy->item_count, 0u);
  EXPECT_TRUE(list_summaries(*engine, true)->empty());
  // In a decoy session the calls that need the primary partition answer Locked, the same kind as a
  // closed vault gives.
  EXPECT_EQ(copy_master_key(*engine).error().kind, Kind::Locked);
  EXPECT_EQ(set_decoy_password(*engine, "another-decoy", kPassword, std::nullopt).error().kind,
            Kind::Locked);

  auto decoy_item = testing::make_item("Decoy item");
  ASSERT_TRUE(save_vault_item(*engine, decoy_item.summary, decoy_item.secret).has_value());
  auto primary = unlock_with_password(*engine, kPassword, std::nullopt);
  ASSERT_TRUE(primary.has_value());
  // The count is still 1 after an item was saved in the decoy partition, so the separation holds
  // in both directions.
  EXPECT_EQ(primary->item_count, 1u);
  EXPECT_EQ(list_summaries(*engine, true)->at(0).title, "Primary item");
  ASSERT_TRUE(unlock_with_password(*engine, kDecoy, std::nullopt).has_value());
  EXPECT_EQ(list_summaries(*engine, true)->at(0).title, "Decoy item");
}

TEST_F(VaultSession, DecoyMatchingPrimaryIsRefusedBeforeAnythingIsWritten) {
  // The padded decoy equals the primary password only after trimming, so this shows that creation
  // trims before it compares. The check below that no file exists shows that the comparison comes
  // before any writing.
  EXPECT_EQ(create_vault(path_, kPassword, std::nullopt, std::string_view("  master-password-1 "))
                .error()
                .kind,
            Kind::DecoyMatchesPrimary);
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto engine = create();
  ASSERT_TRUE(engine);
  EXPECT_EQ(set_decoy_password(*engine, kPassword, kPassword, std::nullopt).error().kind,
            Kind::DecoyMatchesPrimary);
  // An empty decoy is reported as InvalidCredentials, not as a match with the primary password.
  EXPECT_EQ(set_decoy_password(*engine, "", kPassword, std::nullopt).error().kind,
            Kind::InvalidCredentials);
  // The primary password is checked again even though the session is already unlocked, so an open
  // session alone is not enough to set a decoy.
  EXPECT_EQ(set_decoy_password(*engine, kDecoy, "wrong-primary", std::nullopt).error().kind,
            Kind::InvalidCredentials);
}

TEST_F(VaultSession, DecoyIsTrimmedAtCreationOnly) {
  // Spaces at the front and the space and tab at the end are all removed, so only the bare text
  // opens the slot afterwards.
  ASSERT_TRUE(create(kPassword, std::nullopt, std::string_view("  spaced-decoy \t")));
  auto engine = new_vault_engine(path_);
  EXPECT_EQ(unlock_error(*engine, "  spaced-decoy \t"), Kind::InvalidCredentials);
  ASSERT_TRUE(unlock_with_password(*engine, "spaced-decoy", std::nullopt).has_value());

  // The engine is in the decoy partition here, where set_decoy_password answers Locked, so it must
  // return to the primary partition first.
  ASSERT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
  // Unlike creation, this call keeps the password as given: the form with its spaces opens the
  // decoy and the trimmed form does not.
  ASSERT_TRUE(set_decoy_password(*engine, " kept spaces ", kPassword, std::nullopt).has_value());
  EXPECT_EQ(unlock_error(*engine, "kept spaces"), Kind::InvalidCredentials);
  auto decoy = unlock_with_password(*engine, " kept spaces ", std::nullopt);
  ASSERT_TRUE(decoy.has_value());
  EXPECT_TRUE(decoy->is_decoy_partition);
}

TEST_F(VaultSession, SetDecoyPasswordTwiceReplacesTheDecoySlot) {
  auto engine = create();
  ASSERT_TRUE(engine);
  // Counts the rows from outside with the engine locked, then unlocks it again, because the next
  // set_decoy_password call needs an open primary session.
  auto records = [&] {
    lock_vault(*engine);
    const auto n = RawVaultFile(path_).count("SELECT COUNT(*) FROM vault_records;");
    EXPECT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
    return n;
  };
  const auto before = records();
  ASSERT_TRUE(set_decoy_password(*engine, "first-decoy", kPassword, std::nullopt).has_value());
  EXPECT_EQ(records(), before + 1);
  ASSERT_TRUE(set_decoy_password(*engine, "second-decoy", kPassword, std::nullopt).has_value());
  // The slot is overwritten but the record added for the first decoy stays in the file, so each
  // call makes the record count grow by one.
  EXPECT_EQ(records(), before + 2);
  // The session stays on the primary partition throughout.
  EXPECT_TRUE(copy_master_key(*engine).has_value());

  EXPECT_EQ(unlock_error(*engine, "first-decoy"), Kind::InvalidCredentials);
  auto decoy = unlock_with_password(*engine, "second-decoy", std::nullopt);
  ASSERT_TRUE(decoy.has_value());
  EXPECT_TRUE(decoy->is_decoy_partition);
  EXPECT_EQ(decoy->item_count, 0u);
}

TEST_F(VaultSession, SlotsAreNotWrittenBelowTheCostFloor) {
  auto engine = create();
  ASSERT_TRUE(engine);
  lock_vault(*engine);
  // Whole rows are kept, salt and nonce included, so the comparison at the end also notices a slot
  // that was rewritten for the same password with fresh random values.
  const auto slots_before = RawVaultFile(path_).rows("SELECT * FROM vault_slots;");
  ASSERT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
  // The file's cheap parameters now count as tampered with.
  test_seams::set_minimum_slot_argon2id_params(std::nullopt);
  EXPECT_EQ(set_decoy_password(*engine, kDecoy, kPassword, std::nullopt).error().kind,
            Kind::InvalidFormat);
  lock_vault(*engine);
  EXPECT_EQ(RawVaultFile(path_).rows("SELECT * FROM vault_slots;"), slots_before);
}

TEST_F(VaultSession, CreatingOverAnExistingFileReplacesIt) {
  std::ofstream(path_) << "old content";
  // A stale journal beside the old file must not be played into the new one.
  std::filesystem::path journal = path_;
  // The suffix is appended to the file name itself, since SQLite looks for a rollback journal
  // under the database name plus "-journal"; the / operator would name a file inside a folder
  // instead.
  journal += "-journal";
  std::ofstream(journal) << "stale journal";
  auto engine = create();
  ASSERT_TRUE(engine);
  EXPECT_FALSE(std::filesystem::exists(journal));
  lock_vault(*engine);
  ASSERT_TRUE(unlock_with_password(*engine, "master-password-1", std::nullopt).has_value());
  // Nothing but the vault is left in the folder.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(VaultSession, CreatingIntoMissingFoldersCreatesThem) {
  const auto nested = folder_ / "a" / "b" / "vault.krvault";
  auto engine = create_vault(nested, kPassword, std::nullopt, std::nullopt);
  ASSERT_TRUE(engine.has_value());
  // The first star takes the handle out of the Expected and the second takes the engine out of the
  // handle.
  lock_vault(**engine);
  EXPECT_TRUE(unlock_with_password(**engine, kPassword, std::nullopt).has_value());
}

TEST_F(VaultSession, CreatingOverAFolderIsRefused) {
  // The target path is itself a folder, and it is not empty. The inner folder must still be there
  // at the end, which shows that creation did not clear the way by deleting it.
  std::filesystem::create_directories(path_ / "inside");
  auto engine = create_vault(path_, kPassword, std::nullopt, std::nullopt);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind, Kind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(path_ / "inside"));
}

TEST_F(VaultSession, FailedCreationLeavesTheOldVaultUntouched) {
  {
    // The block ends the first engine before the failing creations begin, so the old vault is a
    // closed file by then.
    auto engine = create();
    ASSERT_TRUE(engine);
    auto item = testing::make_item("Keep me");
    ASSERT_TRUE(save_vault_item(*engine, item.summary, item.secret).has_value());
  }
  // The random source gives out part-way through building the new vault.
  for (int calls_before_failure : {0, 3, 12, 25}) {
    SCOPED_TRACE(calls_before_failure);
    int calls = 0;
    test_seams::set_random_source([&](std::uint8_t* out, std::size_t count) {
      if (calls++ >= calls_before_failure) return false;
      // The counter is already raised at this point, so the first call yields 1, 2, 3 and so on,
      // the second 2, 3, 4. Successive calls thus differ while the run stays repeatable.
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(calls + i);
      return true;
    });
    auto engine = create_vault(path_, "new-password-2", std::nullopt, std::nullopt);
    // The source holds a reference to the local counter, so it must be taken out before the round
    // ends, and before the old vault is opened below.
    test_seams::set_random_source(nullptr);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind, Kind::Crypto);

    auto old = new_vault_engine(path_);
    // The failed creation used another password, so opening with the old one and finding its item
    // proves that the old file is still in place.
    auto outcome = unlock_with_password(*old, kPassword, std::nullopt);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->item_count, 1u);
    lock_vault(*old);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the temporary file must be gone";
  }
}

// Sets a file's (or a link's own) modification time `seconds` into the past.
void age(const std::filesystem::path& path, int seconds) {
  // Index 0 is the access time and index 1 the modification time; both are set to the same moment.
  struct timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  // Without the no-follow flag the link's target would be aged and the link itself would stay
  // fresh. A failed assertion returns from this helper only, and the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Plants files that look more or less like leftovers of an interrupted creation, then checks after
// a creation and again after an opening that only the true ones are gone.
TEST_F(VaultSession, CreationAndOpeningRemoveOnlyTheirOwnStaleCreationLeftovers) {
  const std::string stem = "." + path_.filename().string() + ".tmp-";
  const auto outside = folder_ / "outside";
  // The default age of 120 seconds is old enough for removal, so a row that keeps it and is not
  // marked as removed must survive because of its name, its type or its owner, not its age.
  struct Leftover {
    std::string name;
    enum Shape { File, Folder, Link, OthersFile } shape = File;
    int age_seconds = 120;
    bool removed = false;
  };
  // The removable names have exactly six letters or digits after the stem, with an optional
  // "-journal", even when the main file is absent. Suffixes of five or seven characters, a hyphen
  // inside the six, or a further extension all keep a file. The rows at 30 and 61 seconds place
  // the age limit between them.
  const std::vector<Leftover> leftovers = {
      {stem + "aB3xY9", Leftover::File, 120, true},
      {stem + "aB3xY9-journal", Leftover::File, 120, true},
      {stem + "Q0q0Q0-journal", Leftover::File, 61, true},
      {stem + "fresh1", Leftover::File, 0},
      {stem + "fresh1-journal", Leftover::File, 30},
      {stem + "short", Leftover::File},
      {stem + "seven77"},
      {stem + "ab-cd1"},
      {stem + "aB3xY9.bak"},
      {".other.krvault.tmp-aB3xY9"},
      {"test.krvault.tmp-aB3xY9"},
      {stem + "dir000", Leftover::Folder},
      {stem + "link00", Leftover::Link},
      {stem + "theirs", Leftover::OthersFile},
  };
  auto plant = [&] {
    std::ofstream(outside) << "outside";
    for (const Leftover& leftover : leftovers) {
      const auto at = folder_ / leftover.name;
      // Giving a file to another owner needs root, so this row is left out otherwise; the check
      // below must skip it under the same condition.
      if (leftover.shape == Leftover::OthersFile && ::geteuid() != 0) continue;
      if (leftover.shape == Leftover::Folder) {
        std::filesystem::create_directory(at);
      } else if (leftover.shape == Leftover::Link) {
        std::filesystem::create_symlink(outside, at);
      } else {
        std::ofstream(at) << "leftover";
      }
      if (leftover.shape == Leftover::OthersFile) {
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
      }
      // Ageing comes last because creating and writing the file set its modification time to now.
      age(at, leftover.age_seconds);
    }
  };
  auto check_swept = [&] {
    for (const Leftover& leftover : leftovers) {
      if (leftover.shape == Leftover::OthersFile && ::geteuid() != 0) continue;
      // symlink_status looks at the link itself. A check that follows links would report on the
      // target instead.
      EXPECT_EQ(std::filesystem::symlink_status(folder_ / leftover.name).type() ==
                    std::filesystem::file_type::not_found,
                leftover.removed)
          << leftover.name;
      std::error_code ignored;
      // Survivors are removed so that the second planting starts afresh; create_symlink, for one,
      // fails if the name is already taken.
      std::filesystem::remove(folder_ / leftover.name, ignored);
    }
    // The link points at this file, so unchanged content shows that the sweep did not reach
    // through the link.
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  };

  SCOPED_TRACE("the next creation");
  plant();
  auto engine = create();
  ASSERT_TRUE(engine);
  check_swept();

  SCOPED_TRACE("the next opening");
  // The engine is locked before the second planting, so the unlock that follows has to open the
  // file again and meets the new leftovers.
  lock_vault(*engine);
  plant();
  ASSERT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
  check_swept();
}

TEST_F(VaultSession, RecordWhoseSummaryNamesAnotherIdIsPassedOverAndKept) {
  auto engine = create();
  ASSERT_TRUE(engine);
  auto named = testing::make_item("Bank", "bank-password");
  auto saved = save_vault_item(*engine, named.summary, named.secret);
  ASSERT_TRUE(saved.has_value());

  // A record under its own row id whose sealed summary carries the saved item's id.
  const Uuid alias_row = new_uuid_v4().value();
  EncryptedRecordHeaderEnvelope envelope;
  envelope.summary = *saved;
  envelope.summary->title = "Alias";
  VaultItemSecret alias_secret;
  alias_secret.password = SecretText("alias-password");
  const SecretText secret_json = vault_item_secret_json(alias_secret);
  // Written below the level of save_vault_item, with the real master key and vault id. The record
  // therefore decrypts correctly, and only the differing ids can be the reason for passing it
  // over.
  auto written = engine->with_state([&](VaultEngineState& state) {
    return write_vault_record(
        *state.connection, alias_row, 1, envelope,
        ByteView(reinterpret_cast<const std::uint8_t*>(secret_json.data()), secret_json.size()),
        state.master_key->bytes(), *state.vault_uuid);
  });
  ASSERT_TRUE(written.has_value());

  lock_vault(*engine);
  auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->item_count, 1u);
  auto listed = list_summaries(*engine, true);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "Bank");
  // If the alias had been taken in, the saved id could lead to "alias-password"; the original
  // secret must still come back.
  auto secret = get_item_secret(*engine, saved->id);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->password.view(), "bank-password");
  EXPECT_EQ(get_item_secret(*engine, alias_row).error().kind, Kind::ItemNotFound);
  lock_vault(*engine);
  RawVaultFile raw(path_);
  // Passing over a record must not delete it, so the row is looked up directly in the file.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records WHERE record_id = " +
                      testing::blob_literal(alias_row) + ";"),
            1);
}

TEST_F(VaultSession, VerifyMasterPasswordAnswersWithoutChangingTheSession) {
  const auto keyfile = keyfile_bytes();
  auto engine = create(kPassword, ByteView(keyfile));
  ASSERT_TRUE(engine);
  EXPECT_EQ(verify_master_password(*engine, kPassword, ByteView(keyfile)).value(), true);
  // A wrong or incomplete credential is an answer of false, not an error; an error comes back only
  // when the engine is locked, as checked at the end.
  EXPECT_EQ(verify_master_password(*engine, kPassword, std::nullopt).value(), false);
  EXPECT_EQ(verify_master_password(*engine, "wrong", ByteView(keyfile)).value(), false);
  EXPECT_TRUE(is_vault_unlocked(*engine));
  lock_vault(*engine);
  EXPECT_EQ(verify_master_password(*engine, kPassword, ByteView(keyfile)).error().kind,
            Kind::Locked);
}

TEST_F(VaultSession, ReopenWithMasterKeyNeedsTheVaultsOwnKey) {
  auto engine = create();
  ASSERT_TRUE(engine);
  auto item = testing::make_item("Reopened");
  ASSERT_TRUE(save_vault_item(*engine, item.summary, item.secret).has_value());
  auto key = copy_master_key(*engine);
  ASSERT_TRUE(key.has_value());
  std::int32_t slot = -1;
  engine->with_state([&](VaultEngineState& state) { slot = *state.unlocked_slot; });

  auto random_key = random_bytes(32);
  ASSERT_TRUE(random_key.has_value());
  // The engine was unlocked before this call, so the refusal must also end the existing session,
  // just as a wrong password does.
  auto refused = reopen_with_master_key(*engine, *random_key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::InvalidCredentials);
  EXPECT_FALSE(is_vault_unlocked(*engine));

  // A fresh engine has no earlier session to lean on, so the key alone must be enough to load the
  // items.
  auto other = new_vault_engine(path_);
  auto outcome = reopen_with_master_key(*other, key->bytes());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->item_count, 1u);
  EXPECT_FALSE(outcome->is_decoy_partition);
  // No password was given, so no key slot was unwrapped and the slot number has to come from the
  // sentinel record. An empty optional compares unequal to the number, so it fails the test
  // without being dereferenced.
  other->with_state([&](VaultEngineState& state) { EXPECT_EQ(state.unlocked_slot, slot); });
}

TEST_F(VaultSession, RecoveryRewritesTheSlotNamedByTheSentinel) {
  auto engine = create();
  ASSERT_TRUE(engine);
  auto key = copy_master_key(*engine);
  ASSERT_TRUE(key.has_value());
  lock_vault(*engine);

  // The order of steps the recovery from shares uses, one by one.
  auto recovery = new_vault_engine(path_);
  // The lambda returns an Expected so that the try macros can leave it early with the error, which
  // the assertion after it prints.
  auto rewritten = recovery->with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    clear_session_state(state);
    // Opening must come first because it fills in the connection, the vault id and the key
    // derivation parameters that the next two steps read.
    KORVALA_TRY_VOID(open_vault_file(recovery->path(), state));
    KORVALA_TRY(outcome, load_vault_summaries(state, locked_secret_new(key->bytes()), std::nullopt,
                                              false, *state.vault_uuid));
    (void)outcome;
    // Loading sets the slot from the sentinel. This must hold before the optional is dereferenced
    // below, or the wrong slot or none would be written.
    check(state.sentinel_found && state.unlocked_slot.has_value(), "sentinel names a slot");
    // The same master key is wrapped under the new password, so the records stay as they are and
    // only this slot changes. The old password stops working because its wrapping was overwritten.
    return write_key_slot(*state.connection, *state.unlocked_slot, text_bytes("new-password-9"),
                          std::nullopt, key->bytes(), false, *state.vault_uuid, state.kdf_params);
  });
  ASSERT_TRUE(rewritten.has_value()) << vault_error_to_string(rewritten.error());
  lock_vault(*recovery);
  EXPECT_EQ(unlock_error(*recovery, kPassword), Kind::InvalidCredentials);
  EXPECT_TRUE(unlock_with_password(*recovery, "new-password-9", std::nullopt).has_value());
}

TEST_F(VaultSession, LockVaultIsIdempotent) {
  // This engine has never opened anything and the file does not exist; locking it twice must
  // neither fail nor create the file.
  auto closed = new_vault_engine(path_);
  lock_vault(*closed);
  lock_vault(*closed);
  EXPECT_FALSE(is_vault_unlocked(*closed));
  EXPECT_FALSE(std::filesystem::exists(path_));

  auto engine = create();
  ASSERT_TRUE(engine);
  for (int i = 0; i < 3; ++i) {
    lock_vault(*engine);
    EXPECT_FALSE(is_vault_unlocked(*engine));
    engine->with_state([](VaultEngineState& state) {
      // Every round checks that the key, the connection and the decrypted summaries are gone, so a
      // repeated lock leaves the same empty state as the first.
      EXPECT_FALSE(state.master_key.has_value());
      EXPECT_EQ(state.connection, nullptr);
      EXPECT_TRUE(state.summaries.empty());
    });
  }
  EXPECT_TRUE(unlock_with_password(*engine, kPassword, std::nullopt).has_value());
}

TEST_F(VaultSession, AReadOnlyEngineReadsTheFileAndWritesNothingBesideIt) {
  auto engine = create(kPassword);
  ASSERT_TRUE(engine);
  auto item = testing::make_item("Synced item");
  ASSERT_TRUE(save_vault_item(*engine, item.summary, item.secret).has_value());
  auto key = copy_master_key(*engine);
  ASSERT_TRUE(key.has_value());
  // The key was copied beforehand, since locking clears it and the read-only engine is opened with
  // the key alone.
  lock_vault(*engine);
  // A leftover of an interrupted creation beside the file is someone else's business here.
  const std::filesystem::path stray = folder_ / ".test.krvault.tmp-abc123";
  std::ofstream(stray) << "leftover";
  // With six letters and digits after the stem and an age of 48 hours, this file is one that a
  // writable engine would remove on opening. That it survives shows that the read-only engine
  // skips the sweep.
  std::filesystem::last_write_time(
      stray, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));

  VaultEngineHandle reader = new_read_only_vault_engine(path_);
  auto opened = reopen_with_master_key(*reader, key->bytes());
  ASSERT_TRUE(opened.has_value()) << vault_error_to_string(opened.error());
  EXPECT_EQ(opened->item_count, 1u);
  EXPECT_TRUE(get_item_secret(*reader, item.summary.id).has_value());
  // The save is refused with the Sqlite kind even though the session is unlocked, and the last
  // check makes sure the attempt left no journal beside the vault.
  auto refused = save_vault_item(*reader, item.summary, item.secret);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Sqlite);
  lock_vault(*reader);
  EXPECT_TRUE(std::filesystem::exists(stray));
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-journal"));
}

}  // namespace
}  // namespace korvala
