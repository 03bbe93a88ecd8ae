// The strength rating against values worked out by hand from the rating formula.
#include "korvala/tools/password_strength.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/json/writer.h"

namespace korvala {
namespace {

using Warnings = std::vector<std::string>;

TEST(PasswordStrength, RatesPasswordsAsTheFormulaGives) {
  struct Case {
    const char* password;
    double bits;
    const char* tier;
    Warnings warnings;
  };
  // Bits computed outside this code: log2(pool) * n * max(d / n, 0.45).
  const Case cases[] = {
      {"", 0, "weak", {"Empty password"}},
      {"a", 4.700439718141092, "weak", {"shorter_than_10", "repeated_chars"}},
      {"aaaaaaaaaa", 21.151978731634912, "weak", {"repeated_chars"}},
      {"abcdefghij", 47.004397181410916, "fair", {}},
      // Warnings stop lowering the tier from 58 bits on.
      {"xPassWord1y", 59.54196310386875, "fair", {"common_pattern:password"}},
      {"aB3$eF6&h", 58.99129966509874, "fair", {"shorter_than_10"}},
      {"aB3$eF6&a", 52.436710813421094, "weak", {"shorter_than_10"}},
      // Only the first pattern of the list is reported.
      {"admin123456", 56.86917501586544, "weak", {"common_pattern:123456"}},
      {"12345678", 26.575424759098897, "weak", {"shorter_than_10", "common_pattern:123456"}},
      {"123456789012", 33.219280948873624, "weak", {"common_pattern:123456"}},
      {"aB3$eF6&hJ9*", 78.65506622013166, "strong", {}},
      {"aB3$eF6&hJ9*kL0(", 104.8734216268422, "fortress", {}},
      {"PASSWORD", 32.90307802698764, "weak", {"shorter_than_10", "common_pattern:password"}},
      // Cyrillic look-alikes are "other" and no pattern; characters, not bytes, are counted.
      {"ПАSSWORD", 41.005866965893006, "weak", {"shorter_than_10"}},
      {"ümlaut😀xyz", 58.57980995127572, "fair", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const PasswordStrengthAssessment rated = rate_password_strength(c.password);
    EXPECT_NEAR(rated.entropyBits, c.bits, 1e-9);
    EXPECT_EQ(password_strength_tier_name(rated.tier), c.tier);
    EXPECT_EQ(rated.warnings, c.warnings);
  }
}

TEST(PasswordStrength, WritesKeysInOrder) {
  std::string out;
  json::Writer writer(out);
  write_password_strength(writer, rate_password_strength("12345678"));
  EXPECT_EQ(out, R"({"entropyBits":26.575424759098897,"tier":"weak",)"
                 R"("warnings":["shorter_than_10","common_pattern:123456"]})");
}

}  // namespace
}  // namespace korvala
