// The transport-free half of the breach lookup: the digest split and the answer scan.
#include "korvala/tools/breach_lookup.h"

#include <openssl/evp.h>

#include "korvala/common/parse_unsigned.h"
#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// Folds only A to Z, independent of the locale, which is enough for hex digits.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The 20 digest bytes become 40 uppercase hex digits, split into a prefix of 5 and a suffix of 35.
// For "password" the digest starts 5BAA61E4, so the prefix is 5BAA6 and the suffix begins with
// 1E4. Only the prefix is a plain string, as it is the part that goes into the URL; the suffix
// stays in a SecretText for the local comparison.
BreachRangeQuery breach_range_query(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int ok = EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr);
  check(ok == 1 && length == 20, "SHA-1 digest failed");
  static constexpr char digits[] = "0123456789ABCDEF";
  SecretText hex;
  hex.reserve(40);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 15]);
  }
  wipe_bytes(digest, sizeof digest);
  BreachRangeQuery query;
  query.prefix = std::string(hex.view().substr(0, 5));
  query.suffix = SecretText(hex.view().substr(5));
  return query;
}

// The first line whose part before the colon equals the suffix decides: "<suffix>:3" gives 3. A
// matching line without a colon or with an unreadable count gives 0, while nullopt means that no
// line matched. RangeServiceBreachLookup relies on this difference, since only nullopt makes it
// look at the HTTP status.
std::optional<std::uint64_t> find_breach_count(std::string_view answer, std::string_view suffix) {
  while (!answer.empty()) {
    const std::size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    // A last line without a line break is still handled: end is npos, the line takes the whole
    // rest, and the empty answer ends the loop.
    answer = end == std::string_view::npos ? std::string_view{} : answer.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trim_white_space(line);
    const std::size_t colon = line.find(':');
    if (!equals_ignoring_ascii_case(line.substr(0, colon), suffix)) continue;
    if (colon == std::string_view::npos) return 0;
    return parse_unsigned<std::uint64_t>(unicode::trim_white_space(line.substr(colon + 1)))
        .value_or(0);
  }
  return std::nullopt;
}

}  // namespace korvala
