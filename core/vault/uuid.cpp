// UUID text forms and random version-4 UUIDs.
#include "korvala/vault/uuid.h"

#include "korvala/crypto/locked_secret.h"

namespace korvala {

namespace {

// Turns 16-byte UUIDs into hyphenated hex text and back, and makes random ones. Both text
// functions share one formatter and differ in the digit table they pass. Parsing picks a layout by
// length alone, strips the wrapper if there is one, then reads digit pairs, so the digit loop can
// index without bounds checks.
std::string hyphenated(const Uuid& id, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[id[i] >> 4]);
    out.push_back(digits[id[i] & 0x0f]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects exactly 32 characters, or 36 with hyphens. Two digits make one byte: "a7" gives 10 << 4
// | 7 = 167.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  Uuid id{};
  std::size_t position = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[position] != '-') return std::nullopt;
      ++position;
    }
    const int high = hex_value(text[position]);
    const int low = hex_value(text[position + 1]);
    // Tested before the shift, since -1 marks a character that is not a hex digit.
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
    position += 2;
  }
  return id;
}

}  // namespace

std::string uuid_to_upper_text(const Uuid& id) { return hyphenated(id, "0123456789ABCDEF"); }
std::string uuid_to_lower_text(const Uuid& id) { return hyphenated(id, "0123456789abcdef"); }

std::optional<Uuid> parse_uuid_text(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      // 45 is the 9-character prefix plus 36; the prefix match is case-sensitive, though the
      // digits are not.
      if (text.substr(0, urn_prefix.size()) != urn_prefix) return std::nullopt;
      return parse_digits(text.substr(urn_prefix.size()), true);
    default:
      return std::nullopt;
  }
}

Expected<Uuid, CryptoError> new_uuid_v4() {
  KORVALA_TRY(bytes, random_bytes(16));
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = bytes[i];
  // A random 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF; the other 122 bits stay
  // random.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

}  // namespace korvala
