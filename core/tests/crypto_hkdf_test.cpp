// Tests of HKDF-SHA256 and the per-record subkeys built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crypto/primitives.h"
#include "crypto_test_support.h"
#include "korvala/crypto/sealing.h"

namespace korvala {
namespace {

using testing::from_hex;
using testing::to_hex;

// Checks HKDF-SHA256 against known answers and its output limit, then derive_subkey, which uses it
// to turn one master key into separate keys by purpose label and context. The last test covers the
// labels themselves, since that separation rests on their being different.
TEST(Hkdf, MatchesRfc5869Vectors) {
  const auto ikm = std::vector<std::uint8_t>(22, 0x0b);
  const auto zero_salt = std::vector<std::uint8_t>(32, 0x00);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> info;
    std::string okm;
  };
  // Two rows share this answer. HMAC pads a short key with zeros to its block size, so an absent
  // salt and one of 32 zero bytes give the same result.
  const std::string case3 =
      "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
  const std::vector<Case> cases = {
      {"case 1", from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3", {}, {}, case3},
      {"case 3, salt of 32 zero bytes", zero_salt, {}, case3},
  };
  for (const Case& c : cases) {
    // 42 bytes take one full 32-byte hash block and 10 bytes of a second, so the chaining between
    // blocks is tested too.
    auto okm = crypto_detail::hkdf_sha256(ikm, c.salt, c.info, 42);
    ASSERT_TRUE(okm.has_value()) << c.name;
    EXPECT_EQ(to_hex(*okm), c.okm) << c.name;
  }
}

TEST(Hkdf, OutputLimitIs255Blocks) {
  const auto ikm = std::vector<std::uint8_t>(32, 0x01);
  // HKDF numbers its blocks with a single byte starting at 1, so it ends at 255 * 32 = 8160 bytes;
  // one more is refused, not cut short.
  EXPECT_TRUE(crypto_detail::hkdf_sha256(ikm, {}, {}, 8160).has_value());
  auto too_long = crypto_detail::hkdf_sha256(ikm, {}, {}, 8161);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), CryptoError::of(CryptoError::Kind::Hkdf));
}

const std::vector<std::uint8_t> master_key =
    from_hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");

// Derives a key from the shared master key and returns it as hex. A failed derivation is recorded
// and gives an empty string.
std::string subkey_hex(std::string_view label, ByteView context) {
  auto key = derive_subkey(master_key, label_bytes(label), context);
  EXPECT_TRUE(key.has_value());
  if (!key) return {};
  EXPECT_EQ(key->size(), 32u);
  return to_hex(key->bytes());
}

TEST(DeriveSubkey, MatchesIndependentTool) {
  // python3-cryptography HKDF(SHA256, 32, salt = 32 zero bytes,
  //   info = prefix + label [+ 0x00 + context]).
  const auto record_id = from_hex("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(subkey_hex(labels::secret_purpose, record_id),
            "da0be5b8db3560e1da19b459c771ef1d6dcc6b6747029f57b91b3bb29be7497c");
  EXPECT_EQ(subkey_hex(labels::summary_purpose, {}),
            "91a9efa3ee9c59c4518993ec212070d1d96eaf8298726298cc72f7e49775b2fc");
}

TEST(DeriveSubkey, EmptyContextDiffersFromAZeroByte) {
  const std::vector<std::uint8_t> zero_byte = {0x00};
  // An empty context adds nothing after the label, not even the separator, whereas a context of
  // one zero byte adds two zero bytes.
  EXPECT_NE(subkey_hex(labels::summary_purpose, {}),
            subkey_hex(labels::summary_purpose, zero_byte));
}

TEST(DeriveSubkey, EachPurposeAndContextGetsItsOwnKey) {
  const auto record_a = from_hex("00000000000000000000000000000001");
  const auto record_b = from_hex("00000000000000000000000000000002");
  // The first three keys differ in purpose for one record, and the last repeats the first purpose
  // for another record, so both inputs are shown to matter.
  const std::vector<std::string> keys = {
      subkey_hex(labels::summary_purpose, record_a),
      subkey_hex(labels::secret_purpose, record_a),
      subkey_hex(labels::attachment_purpose, record_a),
      subkey_hex(labels::summary_purpose, record_b),
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
  }
}

TEST(SealingLabels, HaveTheirFixedLengthsAndAllDiffer) {
  // Three of the associated data prefixes have 11 bytes. Summary and secret data also agree in the
  // layout that follows, so there the prefix text alone separates them.
  const std::vector<std::pair<std::string_view, std::size_t>> table = {
      {labels::hkdf_info_prefix, 13},  {labels::summary_purpose, 14},
      {labels::secret_purpose, 13},    {labels::attachment_purpose, 17},
      {labels::slot_aad_prefix, 12},   {labels::summary_aad_prefix, 11},
      {labels::secret_aad_prefix, 11}, {labels::attachment_aad_prefix, 11},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].first.size(), table[i].second) << table[i].first;
    // Starting at i + 1 compares each pair once and never a label with itself.
    for (std::size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].first, table[j].first);
  }
}

}  // namespace
}  // namespace korvala
