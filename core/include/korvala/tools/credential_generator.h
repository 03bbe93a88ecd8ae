// Fresh passwords, passphrases and PINs for the pages, with their strength rating, and
// the two uniform draws over the random source that they and the handover PIN use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/tools/password_strength.h"

namespace korvala {

namespace json {
class Writer;
}

// An index in 0 to bound-1, by rejection sampling over little-endian 32-bit draws. The
// bound is taken as a 32-bit number; 0 and 1 give 0 without drawing.
Expected<std::uint32_t, CryptoError> random_below(std::uint64_t bound);

// `count` decimal digits, each drawn on its own.
Expected<SecretText, CryptoError> random_digits(std::size_t count);

// The passphrase words, alphabetical, 134 of them.
std::span<const std::string_view> passphrase_words() noexcept;

struct GeneratedCredential {
  SecretText value;
  PasswordStrengthAssessment strength;
};

// `mode` "passphrase" or "pin" exactly; any other text means a password. The length
// (characters, words or digits) is clamped to the mode's range; the flags shape
// passwords only. Nothing partial comes back when a draw fails.
Expected<GeneratedCredential, CryptoError> generate_credential(std::string_view mode,
                                                               std::uint64_t length,
                                                               bool include_symbols,
                                                               bool include_digits,
                                                               bool include_uppercase);

// {"value", "strength"} in that order.
void write_generated_credential(json::Writer& writer, const GeneratedCredential& credential);

}  // namespace korvala
