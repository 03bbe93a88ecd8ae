// Tests of AES-256-GCM sealing: known answers, padded sizes, associated data binding,
// the order of open's checks, padding faults and tampering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crypto/primitives.h"
#include "crypto_test_support.h"
#include "korvala/crypto/sealing.h"

namespace korvala {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::RandomSourceGuard;
using testing::to_hex;
using Kind = CryptoError::Kind;

// Drives aes_gcm_seal and aes_gcm_open as a pair: sealing yields a fresh nonce and a ciphertext
// that ends in a 16-byte tag, and opening needs the same key, associated data and padding flag. In
// padded form the plaintext sits behind a 4-byte length and is filled up to a multiple of the
// block size. Tests that need a fixed nonce or a malformed padded form encrypt with
// crypto_detail::aes256_gcm_encrypt instead, then open the result the usual way.
const std::vector<std::uint8_t> key(32, 0x42);
constexpr UuidBytes vault_a = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x46, 0xA7,
                               0x88, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr UuidBytes vault_b = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0x46, 0xB7,
                               0x88, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
constexpr UuidBytes record = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x46, 0x17,
                              0x88, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
constexpr UuidBytes attachment = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x46, 0x27,
                                  0x88, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};

// Seals under the shared key. A failure is recorded and an empty SealedValue returned, so the
// calling test runs on and fails in its own checks too.
SealedValue seal(ByteView plaintext, ByteView aad, bool padded, std::size_t block) {
  auto sealed = aes_gcm_seal(plaintext, key, aad, padded, block);
  EXPECT_TRUE(sealed.has_value());
  return sealed ? std::move(sealed).value() : SealedValue{};
}

// Expects the open to fail and hands back its error for comparison. If the open succeeds, that is
// recorded as a failure and a default CryptoError is returned, because there is no error to read.
CryptoError open_error(ByteView nonce, ByteView ciphertext, ByteView open_key, ByteView aad,
                       bool padded) {
  auto opened = aes_gcm_open(nonce, ciphertext, open_key, aad, padded);
  EXPECT_FALSE(opened.has_value());
  return opened ? CryptoError{} : opened.error();
}

TEST(AesGcm, MatchesZeroKeyAndNonceVectors) {
  // The GCM specification's test cases 13 and 14.
  const std::vector<std::uint8_t> zero_key(32, 0), zero_nonce(12, 0), zero_block(16, 0);
  struct Case {
    std::vector<std::uint8_t> plaintext;
    std::string sealed;
  };
  // An empty plaintext gives the tag alone, 16 bytes or 32 hex digits. One 16-byte block gives 32
  // bytes, ciphertext first and tag last.
  const std::vector<Case> cases = {
      {{}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero_block, "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const Case& c : cases) {
    // aes_gcm_seal takes no nonce from its caller, so a known answer can be reproduced only
    // through the primitive.
    auto sealed = crypto_detail::aes256_gcm_encrypt(zero_key, zero_nonce, c.plaintext, {});
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(to_hex(*sealed), c.sealed);
    auto opened = aes_gcm_open(zero_nonce, *sealed, zero_key, {}, false);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_hex(*opened), to_hex(c.plaintext));
  }
}

TEST(AesGcm, PaddedSizesFollowTheBlock) {
  struct Case {
    std::size_t length;
    std::size_t block;
    std::size_t sealed_length;
  };
  // The sealed length is (length + 4) rounded up to the block, plus 16. 252 + 4 = 256 just fits,
  // giving 272, while 253 + 4 = 257 needs two blocks, giving 512 + 16 = 528. A block of 1 adds no
  // fill: 5 + 4 + 16 = 25.
  const std::vector<Case> cases = {
      {0, 256, 272},      {252, 256, 272},    {253, 256, 528},
      {1020, 1024, 1040}, {1021, 1024, 2064}, {5, 1, 25},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> plaintext(c.length, 0x5A);
    const SealedValue sealed = seal(plaintext, {}, true, c.block);
    EXPECT_EQ(sealed.nonce.size(), 12u);
    EXPECT_EQ(sealed.ciphertext.size(), c.sealed_length) << c.length << "/" << c.block;
    auto opened = aes_gcm_open(sealed.nonce, sealed.ciphertext, key, {}, true);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size(), c.length);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
  }
}

TEST(AesGcm, EmptyPaddedValueHoldsAZeroPrefixAndRandomFill) {
  const SealedValue sealed = seal({}, {}, true, 256);
  // Opening with padded set to false skips the removal of the padding, which exposes the length
  // prefix and the fill for inspection.
  auto padded_form = aes_gcm_open(sealed.nonce, sealed.ciphertext, key, {}, false);
  ASSERT_TRUE(padded_form.has_value());
  ASSERT_EQ(padded_form->size(), 256u);
  EXPECT_EQ(to_hex(ByteView(padded_form->data(), 4)), "00000000");
  // Among 252 random bytes about one is expected to be zero, so 16 or more practically never
  // happens by chance, while a fill of zeros would give 252.
  EXPECT_LT(std::count(padded_form->begin() + 4, padded_form->end(), 0), 16);
  auto opened = aes_gcm_open(sealed.nonce, sealed.ciphertext, key, {}, true);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(AesGcm, UnpaddedValueIsPlaintextPlusTag) {
  const auto plaintext = bytes_of("attachment chunk");
  const SealedValue sealed = seal(plaintext, {}, false, 1);
  // No length prefix is added in this form: the 16 bytes of text become exactly 32.
  EXPECT_EQ(sealed.ciphertext.size(), plaintext.size() + 16);
  const SealedValue again = seal(plaintext, {}, false, 1);
  EXPECT_NE(sealed.nonce, again.nonce);  // a fresh nonce for every seal
}

TEST(AesGcm, ValueOpensOnlyUnderItsOwnAssociatedData) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sealed_with;
    std::vector<std::uint8_t> opened_with;
  };
  // Each pair differs in one respect. The summary and secret pair has the same ids and revision,
  // so the label alone has to tell them apart.
  const std::vector<Case> cases = {
      {"revision", secret_aad(vault_a, record, 3), secret_aad(vault_a, record, 4)},
      {"summary revision", summary_aad(vault_a, record, 3), summary_aad(vault_a, record, 4)},
      {"summary as secret", summary_aad(vault_a, record, 3), secret_aad(vault_a, record, 3)},
      {"slot index", slot_aad(vault_a, 0), slot_aad(vault_a, 1)},
      {"chunk index", attachment_chunk_aad(vault_a, record, attachment, 0),
       attachment_chunk_aad(vault_a, record, attachment, 1)},
      {"vault id of a slot", slot_aad(vault_a, 0), slot_aad(vault_b, 0)},
      {"vault id of a record", secret_aad(vault_a, record, 1), secret_aad(vault_b, record, 1)},
      {"vault id of a chunk", attachment_chunk_aad(vault_a, record, attachment, 0),
       attachment_chunk_aad(vault_b, record, attachment, 0)},
  };
  for (const Case& c : cases) {
    const SealedValue sealed = seal(bytes_of("payload"), c.sealed_with, true, 256);
    // Opening with the right data first shows that the value itself is good, so the failure that
    // follows comes from the changed associated data.
    ASSERT_TRUE(aes_gcm_open(sealed.nonce, sealed.ciphertext, key, c.sealed_with, true));
    EXPECT_EQ(open_error(sealed.nonce, sealed.ciphertext, key, c.opened_with, true),
              CryptoError::of(Kind::AeadFailure))
        << c.name;
  }
  const SealedValue sealed = seal(bytes_of("payload"), {}, true, 256);
  const std::vector<std::uint8_t> other_key(32, 0x43);
  // A wrong key gives the same error as wrong associated data; the caller cannot tell the two
  // apart.
  EXPECT_EQ(open_error(sealed.nonce, sealed.ciphertext, other_key, {}, true),
            CryptoError::of(Kind::AeadFailure));
}

TEST(AesGcm, OpenChecksNonceThenCiphertextThenKey) {
  // Each vector is given just a size and so holds zeros; the lengths lie on and next to the
  // accepted 12, 16 and 32.
  const std::vector<std::uint8_t> nonce_11(11), nonce_12(12), nonce_13(13);
  const std::vector<std::uint8_t> ciphertext_15(15), ciphertext_16(16);
  const std::vector<std::uint8_t> key_31(31), key_32(32), key_33(33);
  struct Case {
    const char* name;
    // The cases refer to the vectors above without copying them, so those have to outlive the
    // table.
    const std::vector<std::uint8_t>& nonce;
    const std::vector<std::uint8_t>& ciphertext;
    const std::vector<std::uint8_t>& key;
    Kind kind;
  };
  // Rows with several faults fix the order of the checks, since the first fault found is the one
  // reported. A ciphertext of 15 bytes cannot hold a tag and gives AeadFailure even though the key
  // is wrong too; with 16 bytes the key length is reached and reported.
  const std::vector<Case> cases = {
      {"nonce 11, all else wrong", nonce_11, ciphertext_15, key_31, Kind::InvalidNonceLength},
      {"nonce 13", nonce_13, ciphertext_16, key_32, Kind::InvalidNonceLength},
      {"ciphertext 15, key wrong", nonce_12, ciphertext_15, key_31, Kind::AeadFailure},
      {"key 31", nonce_12, ciphertext_16, key_31, Kind::InvalidKeyLength},
      {"key 33", nonce_12, ciphertext_16, key_33, Kind::InvalidKeyLength},
      {"all sizes right, bad tag", nonce_12, ciphertext_16, key_32, Kind::AeadFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_error(c.nonce, c.ciphertext, c.key, {}, true).kind, c.kind) << c.name;
  }
}

TEST(AesGcm, SealRefusesWrongKeyLengthWithoutDrawingRandomness) {
  std::size_t draws = 0;
  // This source succeeds and counts its calls, so a refusal has to come from the key length, and a
  // count of zero shows that the check precedes any draw.
  RandomSourceGuard guard([&draws](std::uint8_t* out, std::size_t count) {
    ++draws;
    std::fill(out, out + count, 0x01);
    return true;
  });
  for (std::size_t length : {0u, 16u, 31u, 33u}) {
    const std::vector<std::uint8_t> bad_key(length, 0x01);
    auto sealed = aes_gcm_seal(bytes_of("x"), bad_key, {}, true, 256);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), CryptoError::of(Kind::InvalidKeyLength));
  }
  EXPECT_EQ(draws, 0u);
}

TEST(AesGcm, SealReportsAFailedRandomSource) {
  RandomSourceGuard guard(testing::failing_random_source());
  // With fill bytes to draw, and with none (1020 + 4 = 1024) so the nonce draw fails.
  for (std::size_t length : {10u, 1020u}) {
    // A length of 10 leaves 1024 - 14 = 1010 fill bytes to draw. Both lengths must end in the same
    // error, whichever draw fails.
    auto sealed = aes_gcm_seal(std::vector<std::uint8_t>(length, 1), key, {}, true, 1024);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), CryptoError::of(Kind::Rng));
  }
}

TEST(AesGcm, BrokenLengthPrefixIsCorruptedPadding) {
  const std::vector<std::uint8_t> nonce(12, 0x07);
  // Builds a decrypted padded form by hand: the length as four little-endian bytes, then the given
  // number of filler bytes. A length of 5000 (0x1388) starts 88 13 00 00, whatever number of bytes
  // really follows.
  auto prefixed = [](std::uint32_t length, std::size_t following) {
    std::vector<std::uint8_t> out = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.resize(4 + following, 0xEE);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> decrypted;
    bool corrupted;
  };
  // A prefix is valid if it is no larger than the number of bytes after it: 10 of 10 passes, 11 of
  // 10 fails. With 0xffffffff, adding the 4 prefix bytes in 32 bits would wrap to 3 and seem to
  // fit. Opening is given no block size, so 3 bytes of data with 7 of fill is accepted.
  const std::vector<Case> cases = {
      {"prefix 5000, 1020 bytes follow", prefixed(5000, 1020), true},
      {"three bytes", {0x00, 0x00, 0x00}, true},
      {"empty", {}, true},
      {"prefix one past the end", prefixed(11, 10), true},
      {"prefix 0xffffffff", prefixed(0xffffffff, 10), true},
      {"prefix exactly to the end", prefixed(10, 10), false},
      {"fill of any length", prefixed(3, 10), false},
  };
  for (const Case& c : cases) {
    // The malformed form is encrypted properly and carries a valid tag, so the error comes from
    // the padding check and not from authentication.
    auto sealed = crypto_detail::aes256_gcm_encrypt(key, nonce, c.decrypted, {});
    ASSERT_TRUE(sealed.has_value());
    auto opened = aes_gcm_open(nonce, *sealed, key, {}, true);
    if (c.corrupted) {
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_EQ(opened.error(), CryptoError::of(Kind::CorruptedPadding)) << c.name;
    } else {
      ASSERT_TRUE(opened.has_value()) << c.name;
      // The first byte is the low byte of the prefix, which equals the whole length here because
      // the valid rows use 10 and 3.
      EXPECT_EQ(opened->size(), c.decrypted[0]) << c.name;
    }
  }
}

TEST(AesGcm, EveryFlippedBitIsAnAuthenticationFailure) {
  const std::vector<std::uint8_t> aad = slot_aad(vault_a, 0);
  // One byte plus the prefix is 5, padded to 16, so the ciphertext with its tag is 32 bytes. With
  // the 12-byte nonce that makes 44 * 8 = 352 flips.
  const SealedValue sealed = seal(bytes_of("k"), aad, true, 16);
  for (int part = 0; part < 2; ++part) {
    const std::vector<std::uint8_t>& original = part == 0 ? sealed.nonce : sealed.ciphertext;
    for (std::size_t i = 0; i < original.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        // Fresh copies for each round keep exactly one bit wrong at a time; otherwise earlier
        // flips would pile up.
        std::vector<std::uint8_t> nonce = sealed.nonce;
        std::vector<std::uint8_t> ciphertext = sealed.ciphertext;
        (part == 0 ? nonce : ciphertext)[i] ^= static_cast<std::uint8_t>(1u << bit);
        auto opened = aes_gcm_open(nonce, ciphertext, key, aad, true);
        ASSERT_FALSE(opened.has_value()) << part << " " << i << " " << bit;
        // Flips that land on the encrypted length prefix must give this error as well, not
        // CorruptedPadding, which shows that the tag is verified before the padding is read.
        EXPECT_EQ(opened.error(), CryptoError::of(Kind::AeadFailure));
      }
    }
  }
}

}  // namespace
}  // namespace korvala
