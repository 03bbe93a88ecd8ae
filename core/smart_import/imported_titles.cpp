// The title step of imported items, kept in one place so the parser and the
// classification settle titles the same way.
#include "import_internal.h"

namespace korvala::import_detail {

// Stand-in until the item-title rules are in the core: the item keeps the title the
// import gave it and its subtitle as it is.
void settle_imported_titles(FullVaultItem&) {}

}  // namespace korvala::import_detail
