// Fuzzes the import file reader, the .env reader and the classification of what they
// give: nothing may crash, one leading byte-order mark changes nothing, and our own
// backup, written out, reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "korvala/smart_import/import_classification.h"
#include "korvala/smart_import/import_file.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_json.h"

namespace {

using namespace korvala;

[[noreturn]] void fail() { __builtin_trap(); }

Expected<std::vector<FullVaultItem>, std::string> parse(std::string_view text) {
  return parse_import_file(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test_seams::set_clock([] { return 1000.0; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto items = parse(text);
  (void)parse_env_text(text);

  if (!text.starts_with("\xEF\xBB\xBF")) {
    const auto marked = parse("\xEF\xBB\xBF" + std::string(text));
    if (marked.has_value() != items.has_value()) fail();
    if (items && marked->size() != items->size()) fail();
    if (!items && marked.error() != items.error()) fail();
  }
  if (!items) return 0;

  for (const FullVaultItem& item : *items) (void)classify_import_candidate(item);

  const bool backup = text.find_first_not_of(" \t\r\n") != std::string_view::npos &&
                      text[text.find_first_not_of(" \t\r\n")] == '[';
  if (backup) {
    const SecretText written = full_vault_items_json(*items);
    const auto again = parse(written.view());
    if (!again || full_vault_items_json(*again).view() != written.view()) fail();
  }
  return 0;
}
