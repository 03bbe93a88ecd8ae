// The import file's first steps (decoding, recognising the form, our own backup) and the
// .env reader; the other forms live in import_items_json.cpp and import_csv.cpp.
#include "korvala/smart_import/import_file.h"

#include <utility>

#include "import_internal.h"
#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/uuid.h"

namespace korvala {

namespace import_detail {

SecretText trimmed(std::string_view text) { return SecretText(unicode::trim_white_space(text)); }

SecretText ascii_lower(std::string_view text) {
  SecretText out;
  out.reserve(text.size());
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return out;
}

bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

}  // namespace import_detail

namespace {

// Every maximal ill-formed sequence becomes U+FFFD, so a file in another encoding still
// reads. The file may hold passwords: the copy lives in wiping memory.
SecretText decode_lossy(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (unicode::is_valid_utf8(raw)) return SecretText(raw);
  SecretText text;
  text.reserve(raw.size() + raw.size() / 2);
  for (std::size_t position = 0; position < raw.size();) {
    unicode::append_utf8(text, unicode::decode_next(raw, position));
  }
  return text;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

Expected<std::vector<FullVaultItem>, std::string> parse_import_file(
    std::span<const std::uint8_t> bytes) {
  const SecretText decoded = decode_lossy(bytes);
  std::string_view text = decoded.view();
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  text = unicode::trim_white_space(text);
  if (text.empty()) return unexpected(std::string(import_error_empty_file));

  if (text.front() == '[') {
    auto items = deserialize_full_vault_items(text);
    if (!items) {
      return unexpected(std::string(import_error_invalid_json_prefix) + items.error().message);
    }
    return std::move(items).value();
  }
  if (text.front() == '{') {
    if (auto items = import_detail::read_items_export(text)) return std::move(*items);
  }
  return import_detail::read_csv_export(text);
}

std::vector<EnvVarPair> parse_env_text(std::string_view text) {
  std::vector<EnvVarPair> pairs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A CR before the LF is white space and goes with the trimming.
    const std::string_view line = unicode::trim_white_space(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = unicode::trim_white_space(line.substr(0, equals));
    bool key_ok = true;
    for (char c : key) {
      key_ok = key_ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
    if (!key_ok) continue;
    std::string_view value = unicode::trim_white_space(line.substr(equals + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);

    auto id = new_uuid_v4();
    check(id.has_value(), "parse_env_text: the random source failed");
    EnvVarPair pair;
    pair.id = *id;
    pair.key = SecretText(key);
    pair.value = SecretText(value);
    pair.isSecret = true;
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace korvala
