// CSV exports with a header row: the cell reader, the header's column names and the row
// rules that turn each data row into a login or a Wi-Fi item.
#include <utility>

#include "import_internal.h"
#include "korvala/smart_import/import_file.h"
#include "korvala/unicode/unicode.h"
#include "korvala/url/url.h"
#include "korvala/vault/item_summary.h"

namespace korvala {

namespace {

using Row = std::vector<SecretText>;

// Closes the last cell and drops the row if all its cells are blank, so empty lines count neither
// as header nor as data. Row and cell are given fresh values because they have just been moved
// from.
void end_row(Row& row, SecretText& cell, std::vector<Row>& rows) {
  row.push_back(std::move(cell));
  cell = SecretText();
  bool any = false;
  for (const SecretText& c : row) any = any || !unicode::trim_white_space(c.view()).empty();
  if (any) rows.push_back(std::move(row));
  row = Row();
}

// Comma is the only delimiter; a quote anywhere outside quotes opens a quoted part. The
// delimiters are ASCII and the text is well-formed UTF-8, so stepping by bytes sees the
// same characters as stepping by code points.
std::vector<Row> read_csv_rows(std::string_view text) {
  std::vector<Row> rows;
  Row row;
  SecretText cell;
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one quote character: "a""b" in quotes reads as
        // a"b. The extra step keeps the second quote from closing the part.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        // Commas and line breaks land here too while quotes are open, so a note of several lines
        // stays in one cell.
        cell.push_back(c);
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell = SecretText();
    } else if (c == '\r' || c == '\n') {
      // Takes CR LF as one row end; a lone CR or LF ends a row as well.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row(row, cell, rows);
    } else {
      cell.push_back(c);
    }
  }
  // Picks up a last row that has no line break after it.
  if (!cell.empty() || !row.empty()) end_row(row, cell, rows);
  return rows;
}

// Looks at the first five bytes in any letter case; a shorter text simply does not match.
bool is_wifi_address(std::string_view url) {
  return import_detail::ascii_lower(url.substr(0, 5)).view() == "wifi:";
}

// Positions in the header row. An unset one makes csv_cell return empty text, so item_from_row
// need not ask which columns exist.
struct CsvColumns {
  std::optional<std::size_t> title, url, user, password, notes, totp, folder;
};

// Gives nothing for a row without user, password, notes and TOTP: a title, URL or folder alone
// makes no item.
std::optional<FullVaultItem> item_from_row(const Row& row, const CsvColumns& at) {
  const SecretText title_cell = csv_cell(row, at.title);
  const SecretText url = csv_cell(row, at.url);
  SecretText user = csv_cell(row, at.user);
  SecretText password = csv_cell(row, at.password);
  SecretText notes = csv_cell(row, at.notes);
  SecretText totp = csv_cell(row, at.totp);
  const SecretText folder = csv_cell(row, at.folder);

  std::string title(title_cell.view());
  if (title.empty()) {
    const auto parsed = parse_url(url.view());
    if (parsed && !parsed->hostname().empty()) {
      title = std::string(parsed->hostname());
    } else {
      title = std::string(url.empty() ? user.view() : url.view());
    }
  }
  // Must come before the moves below, which empty these cells.
  if (password.empty() && totp.empty() && notes.empty() && user.empty()) return std::nullopt;

  const bool wifi = is_wifi_address(url.view());
  FullVaultItem item{
      new_vault_item_summary(wifi ? ItemCategory::Wifi : ItemCategory::Login,
                             title.empty() ? std::string("Imported Account") : title),
      VaultItemSecret{}};
  if (wifi) {
    WifiDetails details;
    // The network name is the title found above, including any fallback.
    details.ssid = SecretText(title);
    details.securityType = "WPA";
    item.secret.details = std::move(details);
  } else {
    LoginDetails details;
    details.username = std::move(user);
    item.secret.details = std::move(details);
    if (!url.empty()) item.summary.primaryURL = std::string(url.view());
  }
  if (!folder.empty()) item.summary.folder = std::string(folder.view());
  item.secret.password = std::move(password);
  // Assigned only when there is text, so a blank cell does not pass for a secret.
  if (!totp.empty()) item.secret.totpSecret = std::move(totp);
  item.secret.notes = std::move(notes);
  import_detail::settle_imported_titles(item);
  return item;
}

}  // namespace

// A UTF-8 export may start with a byte order mark, which would stick to the first column name and
// keep it from matching. It is removed before trimming, so the mark followed by "Title " becomes
// "title".
SecretText prepare_csv_header_cell(std::string_view cell) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  while (cell.starts_with(byte_order_mark)) cell.remove_prefix(byte_order_mark.size());
  while (cell.ends_with(byte_order_mark)) cell.remove_suffix(byte_order_mark.size());
  return import_detail::ascii_lower(unicode::trim_white_space(cell));
}

// The order of synonyms outranks the order of columns: with synonyms a, b and a header of b, a the
// result is 1. The comparison is exact, so header cells must have gone through
// prepare_csv_header_cell.
std::optional<std::size_t> find_csv_column(std::span<const SecretText> header,
                                           std::span<const std::string_view> synonyms) {
  for (std::string_view synonym : synonyms) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].view() == synonym) return i;
    }
  }
  return std::nullopt;
}

// A row shorter than the header is accepted, and its missing cells read as empty.
SecretText csv_cell(std::span<const SecretText> row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return SecretText();
  return import_detail::trimmed(row[*column].view());
}

namespace import_detail {

Expected<std::vector<FullVaultItem>, std::string> read_csv_export(std::string_view text) {
  std::vector<Row> rows = read_csv_rows(text);
  // Blank rows are already gone, so this asks for a header and at least one row with content.
  if (rows.size() < 2) return unexpected(std::string(import_error_unrecognized_csv));

  Row header;
  header.reserve(rows.front().size());
  for (const SecretText& cell : rows.front())
    header.push_back(prepare_csv_header_cell(cell.view()));
  // The values must follow the order of the members in CsvColumns. All have the same type, so a
  // swap would compile and put cells into the wrong fields.
  const CsvColumns columns = {
      find_csv_column(header, csv_title_synonyms),
      find_csv_column(header, csv_url_synonyms),
      find_csv_column(header, csv_username_synonyms),
      find_csv_column(header, csv_password_synonyms),
      find_csv_column(header, csv_notes_synonyms),
      find_csv_column(header, csv_totp_synonyms),
      find_csv_column(header, csv_folder_synonyms),
  };
  // A password, notes or TOTP column alone is not enough to recognise the header.
  if (!columns.title && !columns.url && !columns.user) {
    return unexpected(std::string(import_error_csv_header));
  }

  std::vector<FullVaultItem> items;
  // Starts after the header. Rows that give no item are left out without an error, so the list may
  // come back empty.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (auto item = item_from_row(rows[r], columns)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace import_detail

}  // namespace korvala
