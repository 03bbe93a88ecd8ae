// Helpers of the vault tests: a fixture with cheap Argon2 costs and a private folder,
// items to save, and direct SQL on a vault file for tampering with it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala::testing {

// The cheapest Argon2id cost the library accepts: tests and the sanitizer build stay fast.
inline constexpr Argon2idParams kCheapParams{1, 8, 1};

// Eight random bytes become sixteen hex digits in the folder name, high half of each byte first:
// 0x3f adds "3" and then "f". Names this long practically never collide, so test processes running
// side by side each work in their own folder.
inline std::filesystem::path make_private_folder() {
  auto bytes = random_bytes(8);
  check(bytes.has_value(), "random source");
  std::string name = "korvala-vault-test-";
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t b : *bytes) {
    name.push_back(digits[b >> 4]);
    name.push_back(digits[b & 15]);
  }
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// The seams set in SetUp are global state that outlives the test object, so every override made
// there is withdrawn in TearDown. A fixture that derives from this one and has its own SetUp must
// call this SetUp first, or path_ stays empty and the costs are not lowered.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_seams::set_new_vault_argon2id_params(kCheapParams);
    test_seams::set_minimum_slot_argon2id_params(kCheapParams);
    folder_ = make_private_folder();
    path_ = folder_ / "test.krvault";
  }
  void TearDown() override {
    test_seams::set_new_vault_argon2id_params(std::nullopt);
    test_seams::set_minimum_slot_argon2id_params(std::nullopt);
    // SetUp does not touch the random source, but a test may replace it. Clearing it here keeps
    // such a replacement from reaching the next test in the same process.
    test_seams::set_random_source(nullptr);
    std::error_code ignored;
    // The error_code overload does not throw on a filesystem error, so a folder that cannot be
    // removed does not fail a test that passed.
    std::filesystem::remove_all(folder_, ignored);
  }

  // A failure is recorded as a non-fatal test failure and yields a null handle, so the test goes
  // on running and must check the handle before using it. Each call targets path_, whatever the
  // test has set it to.
  VaultEngineHandle create(std::string_view password = "master-password-1",
                           std::optional<ByteView> keyfile = std::nullopt,
                           std::optional<std::string_view> decoy = std::nullopt) {
    auto engine = create_vault(path_, password, keyfile, decoy);
    EXPECT_TRUE(engine.has_value()) << (engine ? "" : vault_error_to_string(engine.error()));
    return engine ? *engine : nullptr;
  }

  // TearDown removes this folder with all its contents, so extra files of a test, and journals
  // SQLite puts beside the vault, need no cleanup of their own as long as they stay inside.
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

inline VaultError::Kind kind_of(const VaultError& error) { return error.kind; }

// The crypto error is read only once the outer kind says Crypto; for other kinds the answer is
// false without looking at it.
inline bool is_aead_failure(const VaultError& error) {
  return error.kind == VaultError::Kind::Crypto &&
         error.crypto_error.kind == CryptoError::Kind::AeadFailure;
}

// Gives text the same type as one cell of RawVaultFile::rows, so that the two can be compared
// directly or searched one in the other.
inline std::vector<std::uint8_t> bytes_of_text(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct TestItem {
  VaultItemSummary summary;
  VaultItemSecret secret;
};

// Apart from the password the secret keeps its default values, so a test that needs notes or other
// fields sets them on the returned item.
inline TestItem make_item(std::string title, std::string_view password = "pw-1",
                          ItemCategory category = ItemCategory::Login) {
  TestItem item{new_vault_item_summary(category, std::move(title)), {}};
  item.secret.password = SecretText(password);
  return item;
}

// Direct SQL on a vault file, for looking at rows and damaging them.
class RawVaultFile {
 public:
  explicit RawVaultFile(const std::filesystem::path& path) {
    // Without SQLITE_OPEN_CREATE a wrong path fails here; with it, SQLite would make a new empty
    // database and the test would look at that.
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
          "test could not open the vault file");
  }
  // The object owns its connection. A copy would close the same connection a second time.
  RawVaultFile(const RawVaultFile&) = delete;
  RawVaultFile& operator=(const RawVaultFile&) = delete;
  ~RawVaultFile() { sqlite3_close_v2(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // SQLite fills the message only on an error, hence the null test. It allocates the text
    // itself, so it has to go back through sqlite3_free, which accepts null.
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  std::int64_t count(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    // Stays -1 when the statement does not compile or gives no row, so neither case can be
    // mistaken for a real count of 0. Only the first column of the first row is read.
    std::int64_t value = -1;
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  }

  // Every row of a query, each column as bytes (integers as their decimal text).
  std::vector<std::vector<std::vector<std::uint8_t>>> rows(const std::string& sql) {
    std::vector<std::vector<std::vector<std::uint8_t>>> out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The blob call has to come before the size call: for an integer column it converts the
        // value to text, and the size then refers to that text. The integer 42 comes out as the
        // two bytes "4" and "2". NULL and an empty blob both give an empty cell.
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
        const int size = sqlite3_column_bytes(statement, c);
        row.emplace_back(data, data + size);
      }
    }
    sqlite3_finalize(statement);
    return out;
  }

  // Every item record row, then every attachment chunk row, in key order.
  std::vector<std::vector<std::vector<std::uint8_t>>> item_rows() {
    // The fixed order makes two snapshots comparable with ==, for example to show that an
    // operation left the stored rows untouched.
    auto out = rows("SELECT * FROM vault_records ORDER BY record_id;");
    auto chunks = rows("SELECT * FROM vault_attachments ORDER BY attachment_id, chunk_index;");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
  }

  // XORs one byte of a BLOB column in the rows that `where` selects (a negative offset
  // counts from the end).
  void flip_byte(const std::string& table, const std::string& column, const std::string& where,
                 long offset, std::uint8_t mask = 0x01) {
    const std::string select =
        "SELECT rowid, " + column + " FROM " + table + " WHERE " + where + ";";
    // rows() has read everything and finalized its SELECT before the first UPDATE runs, so the
    // table is not changed under an open cursor.
    auto found = rows(select);
    // Without a matching row nothing would be damaged and a tampering test would prove nothing.
    // The ASSERT macros leave only this function, though; the calling test continues.
    ASSERT_FALSE(found.empty()) << select;
    for (auto& row : found) {
      auto& blob = row[1];
      ASSERT_FALSE(blob.empty());
      // For a blob of 32 bytes, offset -1 gives index 31 and -32 gives index 0. With -33 the
      // unsigned subtraction wraps to a huge index, which the next check rejects.
      const std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset)
                                         : blob.size() - static_cast<std::size_t>(-offset);
      ASSERT_LT(at, blob.size());
      // Applying the same mask at the same place again restores the byte; a mask of 0 would change
      // nothing.
      blob[at] ^= mask;
      sqlite3_stmt* statement = nullptr;
      const std::string update = "UPDATE " + table + " SET " + column + " = ?1 WHERE rowid = " +
                                 std::string(row[0].begin(), row[0].end()) + ";";
      ASSERT_EQ(sqlite3_prepare_v2(db_, update.c_str(), -1, &statement, nullptr), SQLITE_OK);
      // SQLITE_STATIC means SQLite keeps only the pointer, so the blob must stay alive and
      // unchanged until the statement is finalized. It lives in found, which outlasts the loop.
      sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
      sqlite3_finalize(statement);
    }
  }

  // The connection is lent, not handed over: the destructor still closes it.
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A hexadecimal BLOB literal of an id, for WHERE clauses of test SQL.
inline std::string blob_literal(const Uuid& id) {
  static constexpr char digits[] = "0123456789abcdef";
  // The bytes 0x0a 0xff would give x'0aff', which SQLite reads as a blob and not as text.
  std::string out = "x'";
  for (std::uint8_t b : id) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  out += "'";
  return out;
}

}  // namespace korvala::testing
