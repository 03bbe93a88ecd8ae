// Names of the details variants and database engines, and the details' default texts.
#include "korvala/vault/item_details.h"

#include "korvala/invariant.h"

namespace korvala {

std::string_view default_panel_type() noexcept { return "cPanel"; }

std::string_view default_document_type() noexcept { return "CCCD"; }

std::string_view database_engine_name(DatabaseEngine engine) noexcept {
  const auto index = static_cast<std::size_t>(engine);
  // A cast can give an enum a value without an enumerator, so the index is checked before it
  // reaches the table.
  check(index < database_engine_count, "DatabaseEngine out of range");
  return database_engine_names[index];
}

std::optional<DatabaseEngine> database_engine_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < database_engine_count; ++i) {
    // The table position becomes the enum value, so names and enumerators must keep the same
    // order.
    if (database_engine_names[i] == name) return static_cast<DatabaseEngine>(i);
  }
  return std::nullopt;
}

std::string_view item_details_key(const ItemDetails& details) noexcept {
  // A variant left empty by a throwing assignment reports variant_npos, far beyond the table.
  check(!details.valueless_by_exception(), "ItemDetails without a variant");
  return item_details_keys[details.index()];
}

std::optional<std::size_t> item_details_index_from_key(std::string_view key) noexcept {
  for (std::size_t i = 0; i < item_details_variant_count; ++i) {
    // The position found is also the variant index by which the JSON reader picks its record
    // reader.
    if (item_details_keys[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace korvala
