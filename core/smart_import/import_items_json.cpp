// JSON exports with an "items" array (logins, cards, secure notes). Read with the pull
// reader: only the few keys used are built, everything else is skipped unbuilt, so a
// deeply nested or huge file costs no more memory than its text.
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "import_internal.h"
#include "korvala/json/reader.h"
#include "korvala/vault/item_summary.h"

namespace korvala::import_detail {

namespace {

using json::JsonError;
using json::Reader;
using json::ValueKind;

// Walks an object and hands each key of `names` to `on_field`, which reads exactly one
// value; other keys are skipped. Any other value is skipped whole, as if it had none of
// the keys. A repeated known key is a failure, as in every other reader of ours.
template <std::size_t N, class OnField>
Expected<void, JsonError> read_fields(Reader& reader, const std::array<std::string_view, N>& names,
                                      OnField on_field) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::Object) return reader.skip_value();
  KORVALA_TRY_VOID(reader.begin_object());
  std::array<bool, N> seen{};
  for (;;) {
    KORVALA_TRY(key, reader.next_key());
    if (!key) return {};
    std::size_t index = 0;
    while (index < N && names[index] != *key) ++index;
    if (index == N) {
      KORVALA_TRY_VOID(reader.skip_value());
      continue;
    }
    if (seen[index]) return unexpected(reader.error("repeated key in object"));
    seen[index] = true;
    KORVALA_TRY_VOID(on_field(index));
  }
}

// A value that is not a JSON string counts as absent.
template <class Text>
Expected<void, JsonError> read_text(Reader& reader, std::optional<Text>& out) {
  out.reset();
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::String) return reader.skip_value();
  Text text;
  KORVALA_TRY_VOID(reader.read_string(text));
  out = std::move(text);
  return {};
}

// A number written as an integer that fits 64 bits; "3.0" and 1e0 are not.
Expected<std::optional<std::int64_t>, JsonError> read_type(Reader& reader) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::Number) {
    KORVALA_TRY_VOID(reader.skip_value());
    return std::optional<std::int64_t>();
  }
  KORVALA_TRY(lexeme, reader.read_number_text());
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (error != std::errc() || end != lexeme.data() + lexeme.size()) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(value);
}

struct ExportElement {
  std::optional<std::string> name;
  std::optional<SecretText> notes;
  std::optional<std::int64_t> type;
  bool has_login = false;
  std::optional<SecretText> username;
  std::optional<SecretText> password;
  std::optional<SecretText> totp;
  std::optional<std::string> first_uri;
  std::optional<SecretText> cardholder_name;
  std::optional<SecretText> number;
  std::optional<SecretText> exp_month;
  std::optional<SecretText> exp_year;
  std::optional<SecretText> code;
  std::optional<SecretText> brand;
};

Expected<void, JsonError> read_uris(Reader& reader, ExportElement& element) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::Array) return reader.skip_value();
  KORVALA_TRY_VOID(reader.begin_array());
  for (bool first = true;; first = false) {
    KORVALA_TRY(more, reader.next_element());
    if (!more) return {};
    if (!first) {
      KORVALA_TRY_VOID(reader.skip_value());
      continue;
    }
    constexpr std::array<std::string_view, 1> names = {"uri"};
    KORVALA_TRY_VOID(read_fields(
        reader, names, [&](std::size_t) { return read_text(reader, element.first_uri); }));
  }
}

Expected<void, JsonError> read_login(Reader& reader, ExportElement& element) {
  element.has_login = true;
  constexpr std::array<std::string_view, 4> names = {"username", "password", "totp", "uris"};
  return read_fields(reader, names, [&](std::size_t field) -> Expected<void, JsonError> {
    switch (field) {
      case 0:
        return read_text(reader, element.username);
      case 1:
        return read_text(reader, element.password);
      case 2:
        return read_text(reader, element.totp);
      default:
        return read_uris(reader, element);
    }
  });
}

Expected<void, JsonError> read_card(Reader& reader, ExportElement& element) {
  constexpr std::array<std::string_view, 6> names = {"cardholderName", "number", "expMonth",
                                                     "expYear",        "code",   "brand"};
  std::array<std::optional<SecretText>*, 6> targets = {
      &element.cardholder_name, &element.number, &element.exp_month,
      &element.exp_year,        &element.code,   &element.brand};
  return read_fields(reader, names,
                     [&](std::size_t field) { return read_text(reader, *targets[field]); });
}

Expected<ExportElement, JsonError> read_element(Reader& reader) {
  ExportElement element;
  constexpr std::array<std::string_view, 5> names = {"name", "notes", "type", "login", "card"};
  KORVALA_TRY_VOID(read_fields(reader, names, [&](std::size_t field) -> Expected<void, JsonError> {
    switch (field) {
      case 0:
        return read_text(reader, element.name);
      case 1:
        return read_text(reader, element.notes);
      case 2: {
        KORVALA_TRY(type, read_type(reader));
        element.type = type;
        return {};
      }
      case 3:
        return read_login(reader, element);
      default:
        return read_card(reader, element);
    }
  }));
  return element;
}

SecretText text_or_empty(std::optional<SecretText>& text) {
  return text ? std::move(*text) : SecretText();
}

std::optional<FullVaultItem> build_item(ExportElement& element) {
  const std::int64_t type = element.type.value_or(0);
  if (type != 2 && type != 3 && !element.has_login) return std::nullopt;

  const ItemCategory category = type == 3   ? ItemCategory::BankCard
                                : type == 2 ? ItemCategory::SecureNote
                                            : ItemCategory::Login;
  FullVaultItem item{new_vault_item_summary(category, element.name.value_or("Imported Item")),
                     VaultItemSecret{}};
  item.secret.notes = text_or_empty(element.notes);
  if (type == 3) {
    BankCardDetails card;
    card.cardholderName = text_or_empty(element.cardholder_name);
    card.cardNumber = text_or_empty(element.number);
    const SecretText month = text_or_empty(element.exp_month);
    const SecretText year = text_or_empty(element.exp_year);
    if (!month.empty() || !year.empty()) {
      card.expiryMonthYear = month;
      card.expiryMonthYear.push_back('/');
      card.expiryMonthYear.append(year.view());
    }
    card.cvv = text_or_empty(element.code);
    card.bankName = text_or_empty(element.brand);
    item.secret.details = std::move(card);
  } else if (type == 2) {
    item.secret.details = DetailsUnitMarker{};
  } else {
    LoginDetails login;
    login.username = text_or_empty(element.username);
    item.secret.details = std::move(login);
    item.secret.password = text_or_empty(element.password);
    if (element.totp && !element.totp->empty()) item.secret.totpSecret = std::move(*element.totp);
    // An empty first address stays an empty address: the export named one.
    item.summary.primaryURL = std::move(element.first_uri);
  }
  settle_imported_titles(item);
  return item;
}

// The "items" array: each element read and turned into an item at once, so the whole
// export never stands in memory twice.
Expected<std::optional<std::vector<FullVaultItem>>, JsonError> read_items(Reader& reader) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::Array) {
    KORVALA_TRY_VOID(reader.skip_value());
    return std::optional<std::vector<FullVaultItem>>();
  }
  KORVALA_TRY_VOID(reader.begin_array());
  std::vector<FullVaultItem> items;
  for (;;) {
    KORVALA_TRY(more, reader.next_element());
    if (!more) break;
    KORVALA_TRY(element, read_element(reader));
    if (auto item = build_item(element)) items.push_back(std::move(*item));
  }
  return std::optional<std::vector<FullVaultItem>>(std::move(items));
}

Expected<std::optional<std::vector<FullVaultItem>>, JsonError> read_export(Reader& reader) {
  std::optional<std::vector<FullVaultItem>> items;
  constexpr std::array<std::string_view, 1> names = {"items"};
  KORVALA_TRY_VOID(read_fields(reader, names, [&](std::size_t) -> Expected<void, JsonError> {
    KORVALA_TRY(read, read_items(reader));
    items = std::move(read);
    return {};
  }));
  KORVALA_TRY_VOID(reader.finish());
  return items;
}

}  // namespace

std::optional<std::vector<FullVaultItem>> read_items_export(std::string_view text) {
  Reader reader = Reader::from_text(text);
  auto items = read_export(reader);
  // Not JSON, or JSON without an "items" array: the caller tries CSV and reports that.
  if (!items) return std::nullopt;
  return std::move(items).value();
}

}  // namespace korvala::import_detail
