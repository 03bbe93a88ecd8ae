// Helpers shared by the import parser and the import classification.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_secret.h"

namespace korvala::import_detail {

// A copy of the text without Unicode white space at either end.
SecretText trimmed(std::string_view text);
// A copy with A-Z turned into a-z and every other byte kept.
SecretText ascii_lower(std::string_view text);
bool contains(std::string_view text, std::string_view part) noexcept;

// The items of a JSON export with an "items" array; none when the text is not such an
// export, so the caller reads it as CSV instead.
std::optional<std::vector<FullVaultItem>> read_items_export(std::string_view text);
// CSV with a header row: the items, or one of the CSV error texts.
Expected<std::vector<FullVaultItem>, std::string> read_csv_export(std::string_view text);

// Fills the subtitle and replaces a placeholder title of an item the import built or
// classified.
void settle_imported_titles(FullVaultItem& item);

}  // namespace korvala::import_detail
