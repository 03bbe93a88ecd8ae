// The recovery kit: the master key split into three shares over GF(2^8), any two of which
// rebuild it, their printable tokens and the printable kit page.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala {

inline constexpr std::uint8_t shamir_kit_threshold = 2;
inline constexpr std::uint8_t shamir_kit_total = 3;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, shift and add over 8 steps.
std::uint8_t gf256_mul(std::uint8_t a, std::uint8_t b) noexcept;
// a^254, the inverse of a non-zero a (0 for 0).
std::uint8_t gf256_inverse(std::uint8_t a) noexcept;

// Never stored by the program; the payload is as long as the split secret.
struct ShamirShare {
  SecureBytes payload;
  std::uint8_t index = 0;  // the x-coordinate
  std::uint8_t threshold = 0;
  std::uint8_t total = 0;
};

// Shares 1, 2 and 3 of the secret, threshold 2: one random coefficient byte per secret
// byte (zero allowed, so one share alone says nothing), wiped after use.
Expected<std::vector<ShamirShare>, CryptoError> shamir_split(ByteView secret);

// The secret from two shares by Lagrange interpolation at 0. Checks, in this order:
// share one's threshold above 2 (ThresholdNotMet, needed = that threshold, got 2), a
// payload length or threshold that differs (MismatchedShares), equal or zero indexes
// (DuplicateShareIndex).
Expected<LockedSecret, CryptoError> shamir_combine(const ShamirShare& one, const ShamirShare& two);

// "KRV1-<index>OF<total>T<threshold>-<payload hex in groups of 4>-<checksum>", upper case;
// the checksum is the first 4 bytes of SHA-256 over index, threshold, total, payload.
SecretText encode_share_token(const ShamirShare& share);
// Reads a token typed in any case, with white space anywhere; every failure is
// InvalidShareFormat.
Expected<ShamirShare, CryptoError> parse_share_token(std::string_view text);

// One printable certificate; `escaped_vault_name` is already HTML-escaped.
SecretText render_shamir_share_sheet(std::string_view escaped_vault_name, const ShamirShare& share);

struct ShamirKit {
  std::vector<SecretText> shareTokens;  // shares 1, 2, 3
  SecretText printableHtml;             // all three certificates: as secret as the key
};

// Splits the master key and renders the kit page; the certificates name the last
// component of `vault_path`, or "Personal.krvault" when there is none.
Expected<ShamirKit, CryptoError> generate_shamir_kit(ByteView master_key,
                                                     std::optional<std::string_view> vault_path);

}  // namespace korvala
