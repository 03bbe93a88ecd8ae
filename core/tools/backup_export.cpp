// The CSV and JSON texts of a backup export.
#include "korvala/tools/backup_export.h"

#include "korvala/vault/item_json.h"

namespace korvala {

namespace {

// A field is quoted only if it holds a comma, a quote or a line break, and quotes inside it are
// doubled: say "hi" becomes "say ""hi""". Other text, empty text included, is appended unchanged.
void append_csv_field(SecretText& out, std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

SecretText csv_escape_field(std::string_view text) {
  SecretText out;
  append_csv_field(out, text);
  return out;
}

// The order of the fields below has to match the columns of backup_csv_header. The line break is
// written before each row, so the text does not end with one, and an empty list gives the header
// alone.
SecretText backup_csv_text(const std::vector<FullVaultItem>& items) {
  SecretText out(backup_csv_header);
  for (const FullVaultItem& item : items) {
    if (item.summary.isTrashed) continue;
    // Kept in a local because view() refers to its storage while the field is appended.
    const SecretText username = details_primary_text(item.secret);
    out.push_back('\n');
    append_csv_field(out, item.summary.title);
    out.push_back(',');
    append_csv_field(out, item.summary.primaryURL.value_or(std::string()));
    out.push_back(',');
    append_csv_field(out, username.view());
    out.push_back(',');
    append_csv_field(out, item.secret.password.view());
    out.push_back(',');
    append_csv_field(out, item.secret.notes.view());
    out.push_back(',');
    // The comma before it is written in any case, so an item without a TOTP secret ends in an
    // empty field and each row has the same six columns.
    if (item.secret.totpSecret) append_csv_field(out, item.secret.totpSecret->view());
  }
  return out;
}

SecretText backup_json_text(const std::vector<FullVaultItem>& items) {
  return full_vault_items_json(items, json::Writer::Style::Indented);
}

// Only the exact text "csv" selects CSV. Any other format, "CSV" included, gives JSON. The CSV
// path drops trashed items, while the JSON path passes the list on whole.
SecretText vault_backup_text(std::string_view format, const std::vector<FullVaultItem>& items) {
  return format == "csv" ? backup_csv_text(items) : backup_json_text(items);
}

}  // namespace korvala
