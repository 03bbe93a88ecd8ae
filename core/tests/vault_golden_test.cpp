// The committed golden vault: it still unlocks with every item intact, and the generator
// still writes exactly its rows, so a change of the file format cannot go unnoticed.
#include <spawn.h>
#include <sys/wait.h>

#include "golden_vault_items.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

// POSIX leaves the declaration of this variable to the program. It is handed to the spawned
// generator so that the child gets this process's environment.
extern char** environ;

namespace korvala {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(KORVALA_TEST_FIXTURES) / "golden_vault" / "golden.krvault";

class GoldenVault : public testing::VaultTest {};

TEST_F(GoldenVault, CommittedCopyUnlocksWithEveryItem) {
  // The vault is opened from a copy at the test's own path, so whatever the engine writes does not
  // reach the committed file.
  std::filesystem::copy_file(kFixture, path_);
  auto engine = new_vault_engine(path_);
  const auto keyfile = golden::keyfile();
  auto outcome = unlock_with_password(*engine, golden::kPassword, ByteView(keyfile));
  ASSERT_TRUE(outcome.has_value()) << vault_error_to_string(outcome.error());
  EXPECT_FALSE(outcome->is_decoy_partition);
  EXPECT_EQ(outcome->item_count, 11u);  // the Wi-Fi item is in the trash
  // Asking for trashed items too gives one more than the unlock count, which leaves the trash out.
  ASSERT_EQ(list_summaries(*engine, true)->size(), 12u);

  for (const golden::GoldenItem& expected : golden::items()) {
    SCOPED_TRACE(expected.summary.title);
    auto item = get_item_with_secret(*engine, expected.summary.id);
    ASSERT_TRUE(item.has_value()) << vault_error_to_string(item.error());
    const bool with_files = expected.summary.id == golden::fixed_id(1);

    VaultItemSummary summary = expected.summary;
    // Each item is saved with a first password and again with its final one, giving revision 2.
    // Adding an attachment raises the revision as well, so the item with two files stands at 2 + 2
    // = 4.
    summary.revision = with_files ? 4 : 2;
    if (with_files) {
      ASSERT_EQ(item->summary.attachments.size(), 2u);
      const auto& empty = item->summary.attachments[0];
      const auto& blob = item->summary.attachments[1];
      EXPECT_EQ(empty.fileName, "empty.txt");
      EXPECT_EQ(empty.byteSize, 0u);
      EXPECT_EQ(blob.fileName, "blob.bin");
      EXPECT_EQ(blob.mimeType, "application/octet-stream");
      EXPECT_EQ(blob.byteSize, golden::kBlobSize);
      EXPECT_EQ(blob.createdAt, golden::kClockMillis);
      // The stored list is taken over once its fields have been checked above, so the
      // whole-summary comparison below covers the remaining fields without needing the attachment
      // ids in advance.
      summary.attachments = item->summary.attachments;
      auto empty_content = read_attachment(*engine, summary.id, empty.id);
      ASSERT_TRUE(empty_content.has_value());
      EXPECT_TRUE(empty_content->empty());
      auto blob_content = read_attachment(*engine, summary.id, blob.id);
      ASSERT_TRUE(blob_content.has_value());
      const auto expected_blob = golden::blob();
      // The form with four iterators also compares the lengths, so a shortened content does not
      // pass as a matching prefix.
      EXPECT_TRUE(std::equal(blob_content->begin(), blob_content->end(), expected_blob.begin(),
                             expected_blob.end()));
    }
    EXPECT_EQ(item->summary, summary);

    VaultItemSecret secret = expected.secret;
    ASSERT_EQ(item->secret.passwordHistory.size(), 1u);
    const auto& entry = item->secret.passwordHistory[0];
    // The entry's id is not known in advance, so it is only required to be set. The entry is then
    // copied into the expected secret so that the rest can be compared whole.
    EXPECT_NE(entry.id, Uuid{});
    EXPECT_EQ(entry.previousPassword, SecretText(expected.first_password));
    EXPECT_EQ(entry.changedAt, golden::kClockMillis);
    EXPECT_EQ(entry.reason, SecretText(password_history_reason_before_change));
    secret.passwordHistory = item->secret.passwordHistory;
    EXPECT_EQ(item->secret, secret);
  }

  // The decoy password opens the same file without the keyfile and on the same engine, replacing
  // the primary partition. Its count of 0 shows that the primary items do not appear there.
  auto decoy = unlock_with_password(*engine, golden::kDecoyPassword, std::nullopt);
  ASSERT_TRUE(decoy.has_value());
  EXPECT_TRUE(decoy->is_decoy_partition);
  EXPECT_EQ(decoy->item_count, 0u);
}

// Runs a program and waits for it. Returns its exit code, or -1 if it could not be started, could
// not be waited for or did not exit normally, for example when killed by a signal.
int run_program(const std::string& program, const std::vector<std::string>& arguments) {
  // The array starts with the program itself and must end in a null pointer. Its entries point
  // into the caller's strings, which therefore have to live until the spawn call returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports failure through a non-zero return value and does no PATH search, so the
  // program must be given as a path.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GoldenVault, GeneratorWritesTheCommittedRows) {
  ASSERT_EQ(run_program(KORVALA_TOOL_golden_vault_generator, {path_.string()}), 0);
  testing::RawVaultFile fresh(path_);
  testing::RawVaultFile committed(kFixture);
  // Rows are compared instead of file bytes, because SQLite may lay out equal content differently.
  // The ORDER BY clauses keep row order from mattering. Salts, nonces and ciphertexts are among
  // the columns, so the generator has to produce the same values on each run.
  for (const char* query : {
           "SELECT key, val FROM vault_meta ORDER BY key;",
           "SELECT * FROM vault_slots ORDER BY slot_index;",
           "SELECT * FROM vault_records ORDER BY record_id;",
           "SELECT * FROM vault_attachments ORDER BY attachment_id, chunk_index;",
           "SELECT type, name, sql FROM sqlite_schema ORDER BY name;",
           "PRAGMA page_size;",
       }) {
    SCOPED_TRACE(query);
    const auto expected = committed.rows(query);
    // Two empty results would compare equal, so a query that finds nothing in the committed vault
    // must fail by itself.
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(fresh.rows(query) == expected);
  }
}

}  // namespace
}  // namespace korvala
