// The strength rating of a password: estimated entropy, a tier and warnings, computed
// from the text alone (character classes, variety and six common patterns).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvala {

namespace json {
class Writer;
}

enum class PasswordStrengthTier : std::uint8_t { Weak, Fair, Strong, Fortress };

// "weak", "fair", "strong", "fortress".
std::string_view password_strength_tier_name(PasswordStrengthTier tier) noexcept;

struct PasswordStrengthAssessment {
  double entropyBits = 0;
  PasswordStrengthTier tier = PasswordStrengthTier::Weak;
  // In the order found: "Empty password" alone, or "shorter_than_10", "repeated_chars",
  // then at most one "common_pattern:" + pattern.
  std::vector<std::string> warnings;
};

// Characters are Unicode scalar values; only ASCII letters and digits have a class of
// their own, everything else is "other". Never fails.
PasswordStrengthAssessment rate_password_strength(std::string_view password);

// {"entropyBits", "tier", "warnings"} in that order.
void write_password_strength(json::Writer& writer, const PasswordStrengthAssessment& assessment);

}  // namespace korvala
