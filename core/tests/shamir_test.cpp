// Tests of the recovery kit: GF(2^8) arithmetic, splitting and rebuilding a key, the share
// tokens and the printable certificates.
#include "korvala/shamir/shamir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace korvala {
namespace {

using testing::RandomSourceGuard;

// Hands out 0, 1, 2, ... so each coefficient equals its byte position (mod 256).
test_seams::RandomSource counting_source() {
  // The counter lives inside the lambda, hence mutable. It runs on across calls and wraps from 255
  // to 0, while each new counting_source() starts at 0 again.
  return [next = std::uint8_t{0}](std::uint8_t* out, std::size_t count) mutable {
    for (std::size_t i = 0; i < count; ++i) out[i] = next++;
    return true;
  };
}

// Fills in the fields without checking them, so tests can also build shares that a split doesn't
// hand out, such as index 0 or an index above the total.
ShamirShare make_share(std::uint8_t index, std::uint8_t total, std::uint8_t threshold,
                       std::vector<std::uint8_t> payload) {
  ShamirShare share;
  share.index = index;
  share.total = total;
  share.threshold = threshold;
  share.payload.assign(payload.begin(), payload.end());
  return share;
}

std::vector<std::uint8_t> sample_key() {
  std::vector<std::uint8_t> key(32);
  // For 32 positions i * 7 stays below 256, so all key bytes differ (0xA5, 0xA2, ...) and a
  // swapped or shifted byte in a rebuilt key is noticed.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
  return key;
}

// Changes the first match and returns the text as it was when there is none. A table row whose
// search text doesn't occur would thus test the unmodified token.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Fixes the field to the one AES uses, reduced by x^8 + x^4 + x^3 + x + 1. For example 0x57 * 0x13
// is 0x57 ^ 0xAE ^ 0x07 = 0xFE, the products with 1, 2 and 0x10. With another polynomial, shares
// would still combine among themselves but not with ones made before.
TEST(Gf256, MatchesTheAesFieldExamples) {
  EXPECT_EQ(gf256_mul(0x57, 0x83), 0xC1);
  EXPECT_EQ(gf256_mul(0x57, 0x13), 0xFE);
  EXPECT_EQ(gf256_inverse(0x53), 0xCA);
}

TEST(Gf256, MultiplicationCommutesAndEveryNonZeroElementHasItsInverse) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      // ASSERT stops at the first wrong pair, which keeps a broken multiplication from printing
      // thousands of failures.
      ASSERT_EQ(gf256_mul(std::uint8_t(a), std::uint8_t(b)),
                gf256_mul(std::uint8_t(b), std::uint8_t(a)))
          << a << " " << b;
    }
    // Zero has no inverse in a field, so it is left out.
    if (a != 0) {
      ASSERT_EQ(gf256_mul(std::uint8_t(a), gf256_inverse(std::uint8_t(a))), 1) << a;
    }
  }
}

TEST(ShamirSplit, EveryOrderedPairOfSharesRebuildsTheKey) {
  // The guard has to stay in scope while the key is split, because the coefficients are drawn
  // then.
  RandomSourceGuard guard(counting_source());
  const auto key = sample_key();
  auto shares = shamir_split(key);
  ASSERT_TRUE(shares.has_value());
  ASSERT_EQ(shares->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Indexes start at 1 because the index is the x at which the share is evaluated, and the value
    // at x = 0 is the key itself.
    EXPECT_EQ((*shares)[i].index, i + 1);
    EXPECT_EQ((*shares)[i].threshold, 2);
    EXPECT_EQ((*shares)[i].total, 3);
    EXPECT_EQ((*shares)[i].payload.size(), key.size());
  }
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      // Two shares are needed and a share can't be paired with itself, which leaves six ordered
      // pairs. Trying both orders shows that the holder may enter the shares either way round.
      if (a == b) continue;
      auto rebuilt = shamir_combine((*shares)[a], (*shares)[b]);
      ASSERT_TRUE(rebuilt.has_value()) << a << " " << b;
      EXPECT_EQ(std::vector<std::uint8_t>(rebuilt->bytes().begin(), rebuilt->bytes().end()), key)
          << "shares " << a + 1 << " and " << b + 1;
    }
  }
}

// One share says nothing: for every key byte and every x, the 256 possible coefficients
// give 256 different share bytes, so each share byte is equally likely whatever the key.
TEST(ShamirSplit, EachCoefficientGivesADifferentShareByte) {
  for (unsigned key_byte = 0; key_byte < 256; ++key_byte) {
    // A new source in each round restarts the coefficients at 0.
    RandomSourceGuard guard(counting_source());  // coefficient i is i
    // The key is 256 copies of one byte, so position i shows what coefficient i does to that same
    // byte. One split then covers all 256 coefficients for this key byte.
    const std::vector<std::uint8_t> key(256, std::uint8_t(key_byte));
    auto shares = shamir_split(key);
    ASSERT_TRUE(shares.has_value());
    for (const ShamirShare& share : *shares) {
      // A set of 256 values from 256 positions means that no two coefficients gave the same share
      // byte. This works because multiplying by a non-zero x maps the field one to one.
      const std::set<std::uint8_t> distinct(share.payload.begin(), share.payload.end());
      ASSERT_EQ(distinct.size(), 256u) << "key byte " << key_byte << ", x " << int(share.index);
    }
  }
}

// Failure has to come back as an error rather than as shares. With coefficients left at zero, for
// instance, each share's payload would be the key itself.
TEST(ShamirSplit, AFailingRandomSourceIsTheRandomError) {
  RandomSourceGuard guard(testing::failing_random_source());
  auto shares = shamir_split(sample_key());
  ASSERT_FALSE(shares.has_value());
  EXPECT_EQ(crypto_error_display(shares.error()), "CSPRNG random generation failed");
}

// Several rows break more than one rule, and the message shows which check comes first: the first
// share's threshold, then differing lengths or thresholds, then the indexes.
TEST(ShamirCombine, RefusesInTheFixedOrder) {
  const std::vector<std::uint8_t> two_bytes = {1, 2};
  const std::vector<std::uint8_t> three_bytes = {1, 2, 3};
  struct Case {
    const char* name;
    ShamirShare one;
    ShamirShare two;
    const char* message;
  };
  const char* threshold3 = "Shamir threshold not met (needed 3, got 2)";
  const char* mismatched = "Mismatched Shamir share lengths or thresholds";
  const char* duplicate = "Duplicate Shamir share index";
  // The second row has a threshold of 3, unequal lengths and equal indexes, and reports the
  // threshold. In the fourth row just the second share asks for 3, which counts as a mismatch.
  // Index 0 gets the duplicate message even though the two indexes differ.
  Case cases[] = {
      {"threshold 3", make_share(1, 5, 3, two_bytes), make_share(2, 5, 3, two_bytes), threshold3},
      {"threshold before lengths", make_share(1, 5, 3, two_bytes), make_share(1, 5, 3, three_bytes),
       threshold3},
      {"lengths differ", make_share(1, 3, 2, two_bytes), make_share(2, 3, 2, three_bytes),
       mismatched},
      {"second threshold differs", make_share(1, 3, 2, two_bytes), make_share(2, 5, 3, two_bytes),
       mismatched},
      {"lengths before indexes", make_share(1, 3, 2, two_bytes), make_share(1, 3, 2, three_bytes),
       mismatched},
      {"same index", make_share(2, 3, 2, two_bytes), make_share(2, 3, 2, two_bytes), duplicate},
      {"zero index", make_share(0, 3, 2, two_bytes), make_share(1, 3, 2, two_bytes), duplicate},
  };
  for (const Case& c : cases) {
    auto key = shamir_combine(c.one, c.two);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(crypto_error_display(key.error()), c.message) << c.name;
  }
}

TEST(ShareToken, HasTheFixedShapeAndReadsBack) {
  RandomSourceGuard guard(counting_source());
  auto shares = shamir_split(sample_key());
  ASSERT_TRUE(shares.has_value());
  const SecretText token = encode_share_token((*shares)[1]);
  const std::string text(token.view());
  // The length adds up as 12 characters of header, 64 hex digits in 16 groups of four with 15
  // dashes between them, one more dash and 8 checksum digits. The 18 dashes below are two in the
  // header, those 15 and the one before the checksum.
  ASSERT_EQ(text.size(), 100u) << text;
  EXPECT_EQ(text.substr(0, 12), "KRV1-2OF3T2-");
  EXPECT_EQ(std::count(text.begin(), text.end(), '-'), 18);
  EXPECT_EQ(text, replace_once(text, "a", "A")) << "upper case only";

  auto parsed = parse_share_token(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->index, 2);
  EXPECT_EQ(parsed->total, 3);
  EXPECT_EQ(parsed->threshold, 2);
  EXPECT_EQ(parsed->payload, (*shares)[1].payload);
}

TEST(ShareToken, ParseTable) {
  // Five payload bytes make two full groups and a last group of just two digits, so the rows cover
  // a short final group as well.
  const std::string valid(
      encode_share_token(make_share(1, 3, 2, {0xDE, 0xAD, 0xBE, 0xEF, 0x01})).view());
  // "KRV1-1OF3T2-DEAD-BEEF-01-<checksum>"
  const std::string checksum = valid.substr(valid.size() - 8);
  std::string lower = valid;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return char(std::tolower(c)); });
  std::string changed_digit = replace_once(valid, "BEEF", "BEEE");
  const std::string above_total(encode_share_token(make_share(5, 3, 2, {0xAB})).view());
  const std::string one_byte(encode_share_token(make_share(1, 3, 2, {0xAB})).view());
  const std::string two_bytes(encode_share_token(make_share(1, 3, 2, {0xAB, 0xCD})).view());
  const std::string five_of_three(encode_share_token(make_share(1, 5, 3, {0xAB})).view());
  // The checksum is kept from the token without the plus sign. As the row is accepted, the
  // checksum can't depend on how the header's numbers are spelled.
  const std::string plus_index = replace_once(
      std::string(encode_share_token(make_share(1, 3, 2, {0xAB})).view()), "-1OF", "-+1OF");

  struct Case {
    std::string name;
    std::string token;
    bool ok;
  };
  // Accepted rows cover what retyping a printed token can bring in: lower case, line breaks and
  // stray spaces. The no-break space literal is split in two because a hex escape takes in all hex
  // digits that follow, so "\xA0EF" would be read as one escape. The changed checksum row picks
  // "1" or "0" depending on the last digit, so that it really differs.
  const std::vector<Case> cases = {
      {"as written", valid, true},
      {"lower case", lower, true},
      {"broken over lines, extra spaces",
       "  " + replace_once(replace_once(valid, "-DEAD-", "-DE\n AD -"), "T2", "T 2") + "\t\n",
       true},
      {"no-break space inside",
       replace_once(valid, "BEEF",
                    "BE\xC2\xA0"
                    "EF"),
       true},
      {"index above total", above_total, true},
      {"one byte of payload", one_byte, true},
      {"two bytes of payload", two_bytes, true},
      {"index with a plus sign", plus_index, true},
      {"threshold 3 of 5", five_of_three, true},
      {"changed hex digit", changed_digit, false},
      {"changed checksum digit",
       valid.substr(0, valid.size() - 1) + (valid.back() == '0' ? "1" : "0"), false},
      {"wrong prefix", replace_once(valid, "KRV1", "KRV2"), false},
      {"three parts", "KRV1-1OF3T2-" + checksum, false},
      {"T before OF", replace_once(valid, "1OF3T2", "1T2OF3"), false},
      {"T right after OF", replace_once(valid, "1OF3T2", "1OFT2"), false},
      {"no OF", replace_once(valid, "1OF3T2", "13T2"), false},
      {"no T", replace_once(valid, "1OF3T2", "1OF32"), false},
      {"empty index", replace_once(valid, "1OF3T2", "OF3T2"), false},
      {"index 0", replace_once(valid, "1OF3T2", "0OF3T2"), false},
      {"threshold 1", replace_once(valid, "1OF3T2", "1OF3T1"), false},
      {"total below threshold", replace_once(valid, "1OF3T2", "1OF1T2"), false},
      {"index beyond 8 bits", replace_once(valid, "1OF3T2", "256OF3T2"), false},
      {"nine-character checksum", valid + "0", false},
      {"seven-character checksum", valid.substr(0, valid.size() - 1), false},
      {"odd payload", replace_once(valid, "-01-", "-0-"), false},
      {"empty payload", "KRV1-1OF3T2--" + checksum, false},
      {"non-hex payload", replace_once(valid, "BEEF", "BEEG"), false},
      {"non-hex checksum", valid.substr(0, valid.size() - 1) + "Z", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto share = parse_share_token(c.token);
    EXPECT_EQ(share.has_value(), c.ok) << c.name << ": " << c.token;
    // The error is read just when there is no share. All refused tokens give the same message,
    // whichever part of the token was wrong.
    if (!share.has_value()) {
      EXPECT_EQ(crypto_error_display(share.error()), "Invalid Shamir share format") << c.name;
    }
  }
}

// A 3 of 5 token parses, so the refusal comes from combining. The 3 of 5 share is passed first,
// and its threshold decides the message; as second share it would be a mismatch, as in the table
// of refusals above.
TEST(ShareToken, AHeaderOfThreeOfFiveFailsTheThresholdWhenCombined) {
  auto one = parse_share_token(encode_share_token(make_share(1, 5, 3, {0xAB})).view());
  auto two = parse_share_token(encode_share_token(make_share(2, 3, 2, {0xCD})).view());
  ASSERT_TRUE(one.has_value() && two.has_value());
  auto key = shamir_combine(*one, *two);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(crypto_error_display(key.error()), "Shamir threshold not met (needed 3, got 2)");
}

TEST(ShamirKit, CarriesThreeCertificatesThatRebuildTheKey) {
  RandomSourceGuard guard(counting_source());
  const auto key = sample_key();
  // The path has a directory and characters with a meaning in HTML. The page must show the file
  // name without the directory, and with the brackets, ampersand and quotes escaped so that the
  // name can't act as markup.
  auto kit = generate_shamir_kit(key, std::string_view("/home/a/<Work & \"Home\">.krvault"));
  ASSERT_TRUE(kit.has_value());
  ASSERT_EQ(kit->shareTokens.size(), 3u);
  // A view into the kit's own text, so kit has to outlive it.
  const std::string_view page = kit->printableHtml.view();
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(page.find("<title>Korvala Shamir Recovery Kit</title>"), std::string_view::npos);
  EXPECT_NE(page.find(">Print / Save as PDF</button>"), std::string_view::npos);
  const std::string name = "&lt;Work &amp; &quot;Home&quot;&gt;.krvault";
  EXPECT_EQ(page.find("<Work"), std::string_view::npos);
  std::size_t sheets = 0;
  // Searching on from at + 1 steps past the tag just found; starting at the same place again would
  // loop forever.
  for (std::size_t at = page.find("<section class=\"sheet\">"); at != std::string_view::npos;
       at = page.find("<section class=\"sheet\">", at + 1)) {
    ++sheets;
  }
  EXPECT_EQ(sheets, 3u);
  for (int n = 1; n <= 3; ++n) {
    const std::string ns = std::to_string(n);
    EXPECT_NE(
        page.find("KORVALA SHAMIR DIGITAL WILL \xC2\xB7 SHARE " + ns + " OF 3 (THRESHOLD 2/3)"),
        std::string_view::npos);
    EXPECT_NE(page.find(name + " \xE2\x80\x94 Emergency Recovery Certificate #" + ns),
              std::string_view::npos);
    // Tokens are stored from 0 but certificates are numbered from 1. The token must appear in the
    // page exactly as it is in the list, because a holder types it from the print.
    EXPECT_NE(page.find(kit->shareTokens[n - 1].view()), std::string_view::npos);
  }
  EXPECT_NE(page.find("<p>Any <strong>2 of 3</strong> certificates reconstruct your Vault "
                      "Master Key offline via GF(256) Lagrange interpolation. A single "
                      "certificate mathematically reveals <strong>0 bits</strong> of "
                      "information.</p>"),
            std::string_view::npos);
  EXPECT_NE(page.find("Custodian / Holder: " + std::string(28, '_') + "<"), std::string_view::npos);
  EXPECT_NE(page.find("Vault File (.krvault): " + name), std::string_view::npos);

  auto two = parse_share_token(kit->shareTokens[1].view());
  auto three = parse_share_token(kit->shareTokens[2].view());
  ASSERT_TRUE(two.has_value() && three.has_value());
  // Rebuilds from the kit's token texts alone, with the later share first, so the whole path from
  // key to token and back is covered.
  auto rebuilt = shamir_combine(*three, *two);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(rebuilt->bytes().begin(), rebuilt->bytes().end()), key);
}

// A missing path and an empty one both fall back to the same name. The split uses the default
// random source here, as nothing checked depends on the share values.
TEST(ShamirKit, NamesThePersonalVaultWhenThePathHasNoFileName) {
  for (std::optional<std::string_view> path :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
    auto kit = generate_shamir_kit(sample_key(), path);
    ASSERT_TRUE(kit.has_value());
    // The closing "<" in the search text makes sure that nothing follows the name.
    EXPECT_NE(kit->printableHtml.view().find("Vault File (.krvault): Personal.krvault<"),
              std::string_view::npos);
  }
}

}  // namespace
}  // namespace korvala
