// The backup export over a cheap-Argon2 vault: the password check before any dialog, both
// formats and their dialogs, owner-only files written whole, and round trips through the
// import and Python's csv reader.
#include "backup_export_command.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "item_fixture.h"
#include "korvala/smart_import/smart_import.h"
#include "korvala/tools/backup_export.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::mode_of;
using korvala::desktop::testing::read_file;

namespace {

constexpr const char* kPassword = "correct horse battery";

// Exports go into a folder of their own, so a test can count its entries and notice anything left
// beside the finished file.
class BackupExport : public korvala::desktop::testing::ItemCommandTest {
 protected:
  void SetUp() override {
    ItemCommandTest::SetUp();
    out_ = data_.path() / "exports";
    fs::create_directories(out_);
  }

  // Queues one answer for the save dialog and then calls the command with JSON arguments. An empty
  // target stands for a user who cancels the dialog.
  CallAnswer export_to(std::string_view format, std::optional<fs::path> target,
                       std::string_view password = kPassword) {
    dialogs_->answers = {std::move(target)};
    return call("export_vault_backup_dialog",
                "{\"format\":" + quoted(format) + ",\"masterPassword\":" + quoted(password) + "}");
  }

  fs::path out_;
};

TEST_F(BackupExport, AWrongPasswordAsksForNoDialog) {
  const CallAnswer answer = export_to("csv", out_ / "x.csv", "not the password");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Master Password verification failed. Plaintext export denied.");
  // An answer was queued, yet no request was made, so the password was refused before the user was
  // asked for a place.
  EXPECT_TRUE(dialogs_->requests.empty());
  EXPECT_FALSE(fs::exists(out_ / "x.csv"));
}

TEST_F(BackupExport, TheFormatIsCsvOnlyWhenExactlyCsv) {
  struct Case {
    const char* format;
    const char* filter;
    const char* extension;
    const char* name;
    const char* empty_file;
  };
  // The comparison is exact, so "CSV" in capitals gets the JSON dialog and JSON content. The vault
  // has no items here, which leaves the bare header for CSV and an empty array for JSON.
  const Case cases[] = {
      {"csv", "CSV Export (.csv)", "csv", "Korvala-Export.csv", backup_csv_header.data()},
      {"CSV", "Korvala Full JSON (.json)", "json", "Korvala-Backup.json", "[]"},
      {"json", "Korvala Full JSON (.json)", "json", "Korvala-Backup.json", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The ending .out fits neither format, which shows that the chosen path is used as it is, with
    // no extension added.
    const fs::path target = out_ / (std::string(c.format) + ".out");
    const CallAnswer answer = export_to(c.format, target);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value().as_string(), target.string());
    EXPECT_EQ(read_file(target), c.empty_file);
    const FileDialogRequest& request = dialogs_->requests.back();
    EXPECT_TRUE(dialogs_->modal.back());
    EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
    EXPECT_EQ(request.filter_name, c.filter);
    EXPECT_EQ(request.filter_extensions, std::vector<std::string>{c.extension});
    EXPECT_EQ(request.default_file_name, c.name);
  }
  // Cancelling is a success with null as its value, not an error.
  const CallAnswer cancelled = export_to("csv", std::nullopt);
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
}

TEST_F(BackupExport, FilesAreOwnerOnlyAndAFailedWriteKeepsTheEarlierOne) {
  store(login_item("Example"));
  const fs::path target = out_ / "backup.json";
  // With the mask at 0 the system takes no permission bits away, so the 0600 checked below must
  // come from the export itself. The old mask returns before the assertions can leave the test.
  const mode_t previous_mask = ::umask(0);
  const CallAnswer written = export_to("json", target);
  ::umask(previous_mask);
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(mode_of(target), 0600u);
  const std::string earlier = read_file(target);

  // Forty more items make the second export far larger than the first, so it is sure to run into
  // the limit set below.
  for (int i = 0; i < 40; ++i) store(login_item("Filler " + std::to_string(i)));
  rlimit previous_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit low = previous_limit;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again. The 16 spare bytes let the write begin and then fail partway.
  low.rlim_cur = earlier.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const CallAnswer failed = export_to("json", target);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "File too large (os error 27)");
  // The earlier backup must survive byte for byte, so the new content cannot have been written
  // over it in place.
  EXPECT_EQ(read_file(target), earlier);
  // A single entry in the folder means the failed attempt left no partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), {}), 1);
}

// Builds an item whose values are hard on CSV: leading spaces, commas, quotes, a line break and a
// password that looks like a formula. The custom field has no CSV column, so only the JSON round
// trip can bring it back.
FullVaultItem rich_item() {
  FullVaultItem item;
  item.summary = new_vault_item_summary(ItemCategory::Login, "  Mail, \"work\"");
  item.summary.primaryURL = "https://mail.example.com/login";
  item.secret.password = SecretText("=SUM(A1)");
  item.secret.notes = SecretText("line one\nline, two \"quoted\"");
  item.secret.totpSecret = SecretText("JBFHX9CSUMMI2IFV");
  item.secret.details = LoginDetails{SecretText("alice@example.com"), {}};
  item.secret.customFields.push_back(
      CustomSecretField{Uuid{}, SecretText("PIN"), SecretText("0042"), CustomFieldKind::Concealed});
  return item;
}

TEST_F(BackupExport, BothFormatsReadBackThroughTheImport) {
  const VaultItemSummary rich = store(rich_item());
  FullVaultItem bare;
  bare.summary = new_vault_item_summary(ItemCategory::SecureNote, "bare note");
  store(std::move(bare));
  FullVaultItem trashed = login_item("in the trash");
  trashed.summary.isTrashed = true;
  store(std::move(trashed));

  const fs::path json_path = out_ / "backup.json";
  const fs::path csv_path = out_ / "backup.csv";
  ASSERT_TRUE(export_to("json", json_path).ok);
  ASSERT_TRUE(export_to("csv", csv_path).ok);
  const std::string csv = read_file(csv_path);
  EXPECT_EQ(csv.substr(0, backup_csv_header.size() + 1), std::string(backup_csv_header) + "\n");
  // Fields holding a comma, quote or line break are enclosed in quotes with inner quotes doubled,
  // so the title's "work" becomes ""work"". The password needs no quoting and must appear
  // unchanged, without a guard in front of its equals sign.
  EXPECT_NE(csv.find("\"  Mail, \"\"work\"\"\",https://mail.example.com/login,alice@example.com,"
                     "=SUM(A1),\"line one\nline, two \"\"quoted\"\"\",JBFHX9CSUMMI2IFV"),
            std::string::npos);
  // Five commas after the title make six fields, so empty values keep their columns.
  EXPECT_NE(csv.find("\nbare note,,,,,"), std::string::npos);
  EXPECT_EQ(csv.find("in the trash"), std::string::npos);
  // Line breaks separate the rows and do not end the last one.
  EXPECT_NE(csv.back(), '\n');

  // Python's own reader: a header and two rows of six fields.
  const std::string script =
      "import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'))); "
      "sys.exit(0 if len(rows)==3 and all(len(r)==6 for r in rows) and rows[1][4]=='line "
      "one\\nline, two \"quoted\"' else 1)";
  ::setenv("KORVALA_CSV_CHECK", script.c_str(), 1);
  // The script travels in an environment variable because the shell does not interpret quotes
  // again inside an expanded value. Written straight into the command, its own quotes would end
  // the argument.
  const std::string command = "exec python3 -c \"$KORVALA_CSV_CHECK\" '" + csv_path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  ::unsetenv("KORVALA_CSV_CHECK");

  // Into a fresh vault: the JSON keeps ids and every field but times; the CSV six columns.
  const std::string json = read_file(json_path);
  auto fresh = create_vault(data_.path() / "fresh.krvault", kPassword, std::nullopt, std::nullopt);
  ASSERT_TRUE(fresh.has_value());
  auto report = smart_import_into_vault(
      ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), **fresh, false);
  ASSERT_TRUE(report.has_value()) << vault_error_to_string(report.error());
  // Found by the id from the source vault, so this fails if the import hands out new ids.
  auto imported = get_item_with_secret(**fresh, rich.id);
  ASSERT_TRUE(imported.has_value());
  // Compared with what the source vault returns and not with rich_item(), so the check covers the
  // item as it was stored.
  const FullVaultItem original = *get_item_with_secret(*engine(), rich.id);
  EXPECT_EQ(imported->secret, original.secret);
  EXPECT_EQ(imported->summary.title, original.summary.title);
  EXPECT_EQ(imported->summary.primaryURL, original.summary.primaryURL);
  EXPECT_EQ(imported->summary.category, original.summary.category);

  // A second empty vault keeps the CSV rows apart from the items the JSON import has just added.
  auto from_csv = create_vault(data_.path() / "csv.krvault", kPassword, std::nullopt, std::nullopt);
  ASSERT_TRUE(from_csv.has_value());
  auto csv_report = smart_import_into_vault(
      ByteView(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()), **from_csv, false);
  ASSERT_TRUE(csv_report.has_value()) << vault_error_to_string(csv_report.error());
  // The note row holds nothing an account import keeps; the login row keeps every column.
  auto rows = list_summaries(**from_csv, false);
  ASSERT_TRUE(rows.has_value());
  bool found = false;
  for (const VaultItemSummary& summary : *rows) {
    auto full = get_item_with_secret(**from_csv, summary.id);
    ASSERT_TRUE(full.has_value());
    // The CSV has no id column, so the login is recognised by its password.
    if (full->secret.password != "=SUM(A1)") continue;
    found = true;
    EXPECT_EQ(summary.primaryURL, original.summary.primaryURL);
    EXPECT_EQ(details_primary_text(full->secret), "alice@example.com");
    EXPECT_EQ(full->secret.notes, original.secret.notes);
    EXPECT_EQ(full->secret.totpSecret, original.secret.totpSecret);
  }
  // Without this the loop would also pass if no item matched, since its checks would never run.
  EXPECT_TRUE(found);
}

}  // namespace
