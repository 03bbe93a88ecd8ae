// Fuzzes the item-model readers: nothing may crash, the text, bytes and parsed-value
// readers must agree, and what is written once must read back and be written the same.
// The committed corpus holds small hand-written records of every family.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "korvala/json/value.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_json.h"

namespace {

using namespace korvala;

// The trap kills the process, which is how the fuzzer learns that this input broke a rule.
[[noreturn]] void fail() { __builtin_trap(); }

// The functions of one record type, gathered so that check_family can run the same checks on every
// type. The reader from bytes is not among them, as json::read_json picks it by T.
template <class T>
struct Family {
  Expected<T, JsonError> (*from_text)(std::string_view);
  Expected<T, JsonError> (*from_value)(const json::Value&);
  void (*serialize)(const T&, json::Writer&);
};

// The writer appends to `out` by reference, so the text is complete once serialize returns.
template <class T>
SecretText write(const Family<T>& family, const T& value, json::Writer::Style style) {
  SecretText out;
  json::Writer writer(out, style);
  family.serialize(value, writer);
  return out;
}

// First compares the three readers on the same input, then takes an accepted record through two
// round trips, one compact and one indented. `parsed` is the generic parse of the same text, made
// once by the caller for all families.
template <class T>
void check_family(const Family<T>& family, std::string_view text,
                  const Expected<json::Value, JsonError>& parsed) {
  auto from_text = family.from_text(text);
  auto from_bytes = json::read_json<T>(json::Reader::from_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  if (from_text.has_value() != from_bytes.has_value()) fail();
  if (parsed) {
    auto from_value = family.from_value(*parsed);
    if (from_value.has_value() != from_text.has_value()) fail();
    // Both values can be read here: from_value was just tested, and the line above has made sure
    // that from_text agrees with it.
    if (from_value && !(*from_value == *from_text)) fail();
  } else if (from_text && parsed.error().message.find("repeated key") == std::string::npos) {
    fail();  // only a repeated (skipped) key may keep a readable record from parsing
  }
  // Input that is not a record of this type ends here, after the readers have been shown to agree
  // on refusing it.
  if (!from_text) return;
  // from_bytes holds a value at this point, because the two readers were found to agree on success
  // above.
  if (!(*from_bytes == *from_text)) fail();

  // The first writing is the reference for all later comparisons, not the input, which may differ
  // from it in spacing alone and still be valid.
  const SecretText once = write(family, *from_text, json::Writer::Style::Compact);
  auto again = family.from_text(once.view());
  if (!again) fail();
  if (write(family, *again, json::Writer::Style::Compact).view() != once.view()) fail();

  const SecretText indented = write(family, *from_text, json::Writer::Style::Indented);
  auto from_indented = family.from_text(indented.view());
  if (!from_indented) fail();
  // Written compactly again, the record read from indented text must match the reference, so the
  // layout can change no value.
  if (write(family, *from_indented, json::Writer::Style::Compact).view() != once.view()) fail();
}

// This wrapper and the two below have the exact signature that Family::from_text points to.
Expected<std::vector<FullVaultItem>, JsonError> full_items_from_text(std::string_view text) {
  return deserialize_full_vault_items(text);
}
Expected<VaultItemSummary, JsonError> summary_from_text(std::string_view text) {
  return deserialize_vault_item_summary(text);
}
Expected<VaultItemSecret, JsonError> secret_from_text(std::string_view text) {
  return deserialize_vault_item_secret(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A fixed clock keeps the defaults of missing times the same on every read.
  test_seams::set_clock([] { return 1000.0; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Kept even when it fails: check_family looks at the error message to decide whether a record
  // reader was allowed to accept the text.
  const auto parsed = json::parse_value(text);
  // Every input goes through all five families, so a text that is valid for one type also tests
  // how the others handle it.
  check_family(Family<VaultItemSummary>{&summary_from_text, &vault_item_summary_from_value,
                                        &serialize_vault_item_summary},
               text, parsed);
  check_family(Family<VaultItemSecret>{&secret_from_text, &vault_item_secret_from_value,
                                       &serialize_vault_item_secret},
               text, parsed);
  check_family(Family<FullVaultItem>{&deserialize_full_vault_item, &full_vault_item_from_value,
                                     &serialize_full_vault_item},
               text, parsed);
  check_family(
      Family<std::vector<FullVaultItem>>{&full_items_from_text, &full_vault_items_from_value,
                                         &serialize_full_vault_items},
      text, parsed);
  check_family(Family<ItemDetails>{&deserialize_item_details, &item_details_from_value,
                                   &serialize_item_details},
               text, parsed);
  return 0;
}
