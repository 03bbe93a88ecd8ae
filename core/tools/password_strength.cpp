// Password strength: pool size from the ASCII classes, scaled by the share of distinct
// characters, and the first of six common patterns.
#include "korvala/tools/password_strength.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/json/writer.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// Rates a password by an entropy estimate and a list of warnings, and writes the result as JSON.
// One pass over the code points gathers the character classes and the list of characters, which is
// then sorted to count the distinct ones. The tier depends on both the bits and the warnings, so
// all warnings must be in place before it is chosen. Array order matters here, since only the
// first pattern found is reported: "password123456" yields "123456".
constexpr std::array<std::string_view, 6> common_patterns = {
    "123456", "password", "qwerty", "admin", "iloveyou", "111111",
};

// Floor for the share of distinct characters, so long repetitive passwords still gain a little
// with length.
constexpr double minimum_variety = 0.45;

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Substring search on the ASCII-lower-cased password without making a lower-cased copy:
// every pattern is lower-case ASCII, so comparing each byte lowered is the same test.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view pattern) noexcept {
  if (pattern.size() > text.size()) return false;
  // Written as a sum because subtracting unsigned sizes could wrap around.
  for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < pattern.size() && ascii_lower(text[start + i]) == pattern[i]) ++i;
    if (i == pattern.size()) return true;
  }
  return false;
}

}  // namespace

std::string_view password_strength_tier_name(PasswordStrengthTier tier) noexcept {
  switch (tier) {
    case PasswordStrengthTier::Weak:
      return "weak";
    case PasswordStrengthTier::Fair:
      return "fair";
    case PasswordStrengthTier::Strong:
      return "strong";
    case PasswordStrengthTier::Fortress:
      return "fortress";
  }
  // Covers a value outside the enumeration.
  return "weak";
}

PasswordStrengthAssessment rate_password_strength(std::string_view password) {
  PasswordStrengthAssessment assessment;
  if (password.empty()) {
    assessment.warnings.emplace_back("Empty password");
    return assessment;
  }

  // The characters themselves are the secret, so the distinct-character list wipes.
  std::vector<char32_t, WipingAllocator<char32_t>> characters;
  // UTF-8 never has more code points than bytes, so the list does not reallocate while it fills.
  characters.reserve(password.size());
  bool lower = false, upper = false, digit = false, other = false;
  for (char32_t c : unicode::CodePoints(password)) {
    characters.push_back(c);
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  const std::size_t count = characters.size();
  // std::unique drops only neighbouring duplicates, hence the sort.
  std::sort(characters.begin(), characters.end());
  const auto distinct = static_cast<std::size_t>(std::unique(characters.begin(), characters.end()) -
                                                 characters.begin());

  int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 32 : 0);
  if (pool < 11) pool = 10;
  const double variety =
      std::max(static_cast<double>(distinct) / static_cast<double>(count), minimum_variety);
  // Above the floor, count times variety is simply the distinct count. "password" has 8
  // characters, 7 distinct, and a pool of 26: 4.70 * 7 is about 32.9 bits. Ten times "a" is
  // floored to 4.70 * 10 * 0.45, about 21.2.
  assessment.entropyBits =
      std::log2(static_cast<double>(pool)) * static_cast<double>(count) * variety;

  if (count <= 9) assessment.warnings.emplace_back("shorter_than_10");
  if (distinct <= 4) assessment.warnings.emplace_back("repeated_chars");
  for (std::string_view pattern : common_patterns) {
    if (contains_ignoring_ascii_case(password, pattern)) {
      assessment.warnings.emplace_back(std::string("common_pattern:") + std::string(pattern));
      break;
    }
  }

  const double bits = assessment.entropyBits;
  // Between 45 and 58 bits a single warning decides. Ten distinct lower-case letters and digits
  // give about 51.7 bits: Fair as they are, but Weak if they contain "admin". From 58 bits on,
  // warnings no longer affect the tier.
  if (bits < 45 || (bits < 58 && !assessment.warnings.empty())) {
    assessment.tier = PasswordStrengthTier::Weak;
  } else if (bits < 68) {
    assessment.tier = PasswordStrengthTier::Fair;
  } else if (bits < 92) {
    assessment.tier = PasswordStrengthTier::Strong;
  } else {
    assessment.tier = PasswordStrengthTier::Fortress;
  }
  return assessment;
}

// Emits one complete object, so the writer must be at a place where a value may stand.
void write_password_strength(json::Writer& writer, const PasswordStrengthAssessment& assessment) {
  writer.begin_object();
  writer.key("entropyBits");
  writer.number(assessment.entropyBits);
  writer.key("tier");
  writer.string(password_strength_tier_name(assessment.tier));
  writer.key("warnings");
  writer.begin_array();
  for (const std::string& warning : assessment.warnings) writer.string(warning);
  writer.end_array();
  writer.end_object();
}

}  // namespace korvala
