// Tests of the vault engine's error messages and how crypto failures are wrapped.
#include "korvala/vault/vault_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/expected.h"

namespace korvala {
namespace {

// The bytes rise through the first half and fall through the second, so a swapped group or
// reversed byte order would show in the text. The messages below expect lower-case hex in groups
// of 8, 4, 4, 4 and 12 digits.
constexpr Uuid sample_id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(VaultError, EveryVariantHasItsFixedMessage) {
  using Kind = VaultError::Kind;
  struct Case {
    VaultError error;
    std::string message;
  };
  // Wrapped crypto errors carry two layers of text: the vault prefix, then the crypto error's own
  // message, which may itself end in a detail such as the Argon2 reason or the two Shamir counts.
  const std::vector<Case> cases = {
      {VaultError::sqlite("no such table: records"),
       "SQLite database error: no such table: records"},
      {VaultError::of(Kind::InvalidFormat), "Invalid .krvault format or incompatible version"},
      {VaultError::of(Kind::Locked), "Vault is currently locked"},
      {VaultError::of(Kind::InvalidCredentials), "Invalid master password or .krkey keyfile"},
      {VaultError::of(Kind::DecoyMatchesPrimary),
       "Decoy password must not match primary master password"},
      {VaultError::item_not_found(sample_id),
       "Vault item not found (01234567-89ab-cdef-fedc-ba9876543210)"},
      {VaultError::attachment_not_found(sample_id),
       "Attachment not found (01234567-89ab-cdef-fedc-ba9876543210)"},
      {VaultError::crypto(CryptoError::of(CryptoError::Kind::AeadFailure)),
       "Cryptographic error: AEAD authentication failed"},
      {VaultError::crypto(CryptoError::argon2("Memory cost is too small")),
       "Cryptographic error: Argon2id derivation failed: Memory cost is too small"},
      {VaultError::crypto(CryptoError::threshold_not_met(2, 1)),
       "Cryptographic error: Shamir threshold not met (needed 2, got 1)"},
      {VaultError::io("Permission denied"), "I/O error: Permission denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(vault_error_to_string(c.error), c.message);
}

Expected<int, CryptoError> failing_crypto_step() {
  return unexpected(CryptoError::of(CryptoError::Kind::CorruptedPadding));
}

// The failing step's error type differs from this function's, so the early return inside
// KORVALA_TRY has to turn a CryptoError into a VaultError. The addition is reached only when the
// step yields a value.
Expected<int, VaultError> engine_step() {
  KORVALA_TRY(value, failing_crypto_step());
  return value + 1;
}

TEST(VaultError, CryptoFailurePassesUpUnchanged) {
  auto result = engine_step();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, VaultError::Kind::Crypto);
  // The wrapped error is compared whole, so a conversion that kept the Crypto kind but lost which
  // crypto failure occurred would fail here.
  EXPECT_EQ(result.error().crypto_error, CryptoError::of(CryptoError::Kind::CorruptedPadding));
}

}  // namespace
}  // namespace korvala
