// The title step of imported items, kept in one place so the parser and the
// classification settle titles the same way.
#include <utility>

#include "import_internal.h"
#include "korvala/tools/item_titles.h"

namespace korvala::import_detail {

void settle_imported_titles(FullVaultItem& item) {
  item.summary = normalize_item_titles(std::move(item.summary), item.secret);
}

}  // namespace korvala::import_detail
