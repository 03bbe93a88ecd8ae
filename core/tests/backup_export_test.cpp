// Tests of the backup texts: CSV quoting, the CSV lines and the JSON list.
#include "korvala/tools/backup_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "golden_vault_items.h"
#include "korvala/vault/item_json.h"

namespace korvala {
namespace {

// Builds backup texts from the shared golden items and compares them with literal CSV or with the
// items read back from JSON. Each golden summary is joined with its secret into the full item that
// the backup functions take. The vector is new on each call, so a test can alter an item without
// touching the others.
std::vector<FullVaultItem> golden_full_items() {
  std::vector<FullVaultItem> items;
  for (const golden::GoldenItem& item : golden::items()) {
    items.push_back(FullVaultItem{item.summary, item.secret});
  }
  return items;
}

TEST(CsvEscapeField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A comma, a double quote, a line feed or a carriage return brings on quoting; leading spaces,
  // "=" and tabs do not. A lone quote becomes four: it is doubled, then wrapped in a pair.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"  leading spaces", "  leading spaces"},
      {"=SUM(A1)", "=SUM(A1)"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"tab\tstays", "tab\tstays"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_escape_field(c.in).view(), c.out) << c.in;
}

TEST(BackupCsv, HasTheHeaderAndOneLinePerItemThatIsNotTrashed) {
  std::vector<FullVaultItem> items = golden_full_items();
  // One note with a break, a comma and quotes shows the quoting at work inside a full line.
  items[1].secret.notes = "two\nlines, \"quoted\"";
  const std::string text(backup_csv_text(items).view());
  EXPECT_EQ(text.substr(0, text.find('\n')), "Title,URL,Username,Password,Notes,OTPAuth");
  // Breaks separate the lines and do not end them.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\nExample Mail,https://mail.example.com,alice@example.com,new-password-1,"
                      "Notes of Example Mail,JBSWY3DPEHPK3PXP\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nHosting Co,,alice,new-password-2,\"two\nlines, \"\"quoted\"\"\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nSecret note,,,new-password-12,Notes of Secret note,"), std::string::npos);
  EXPECT_EQ(text.find("Home Wi-Fi"), std::string::npos) << "the trashed item stays out";
  // Eleven breaks between the header and the 11 lines, and the one inside the quoted note.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11 + 1);
}

TEST(BackupText, FormatIsExactlyCsvAndAnEmptyVaultGivesTheBareForms) {
  EXPECT_EQ(vault_backup_text("csv", {}).view(), "Title,URL,Username,Password,Notes,OTPAuth");
  EXPECT_EQ(vault_backup_text("json", {}).view(), "[]");
  const std::vector<FullVaultItem> items = golden_full_items();
  // Only the exact "csv" selects CSV, so "CSV" and the empty format give JSON too.
  for (std::string_view format : {"CSV", "json", ""}) {
    const SecretText text = vault_backup_text(format, items);
    ASSERT_EQ(text.view().substr(0, 4), "[\n  ") << format;
    auto read = deserialize_full_vault_items(text.view());
    ASSERT_TRUE(read.has_value()) << format;
    // Equality with the full list means that JSON keeps the trashed item which CSV leaves out.
    EXPECT_EQ(*read, items) << format;
  }
}

}  // namespace
}  // namespace korvala
