// Tests of the cryptographic layer's error messages.
#include "korvala/crypto/crypto_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvala {
namespace {

// Compares the output of crypto_error_display with the full expected text. Errors made with
// CryptoError::of have a constant sentence, while argon2 appends its reason and threshold_not_met
// inserts its two counts.
TEST(CryptoError, EveryVariantHasItsFixedMessage) {
  using Kind = CryptoError::Kind;
  struct Case {
    CryptoError error;
    std::string message;
  };
  // An empty Argon2 reason still leaves the colon and the space after it. The count
  // 18446744073709551615 is 2^64 - 1, so it has to be stored and printed as an unsigned 64-bit
  // number; a signed one would show -1.
  const std::vector<Case> cases = {
      {CryptoError::of(Kind::Rng), "CSPRNG random generation failed"},
      {CryptoError::argon2("Salt is too short"), "Argon2id derivation failed: Salt is too short"},
      {CryptoError::argon2(""), "Argon2id derivation failed: "},
      {CryptoError::of(Kind::Hkdf), "HKDF derivation failed"},
      {CryptoError::of(Kind::InvalidNonceLength), "Invalid AES-GCM nonce length"},
      {CryptoError::of(Kind::InvalidKeyLength), "Invalid key length"},
      {CryptoError::of(Kind::AeadFailure), "AEAD authentication failed"},
      {CryptoError::of(Kind::CorruptedPadding), "Corrupted block padding"},
      {CryptoError::of(Kind::InvalidShareFormat), "Invalid Shamir share format"},
      {CryptoError::threshold_not_met(2, 1), "Shamir threshold not met (needed 2, got 1)"},
      {CryptoError::threshold_not_met(18446744073709551615u, 0),
       "Shamir threshold not met (needed 18446744073709551615, got 0)"},
      {CryptoError::of(Kind::MismatchedShares), "Mismatched Shamir share lengths or thresholds"},
      {CryptoError::of(Kind::DuplicateShareIndex), "Duplicate Shamir share index"},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto_error_display(c.error), c.message);
}

}  // namespace
}  // namespace korvala
