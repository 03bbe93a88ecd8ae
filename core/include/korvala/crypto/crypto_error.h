// The errors of the cryptographic layer, each with its fixed message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace korvala {

// Carries a failure as a value: a kind plus the few details some kinds need. The factories fill in
// the fields that go with a kind and leave the others empty or zero, so equality over all fields
// also works as a test of kind for errors without details.
struct CryptoError {
  enum class Kind {
    Rng,
    Argon2,
    Hkdf,
    InvalidNonceLength,
    InvalidKeyLength,
    AeadFailure,
    CorruptedPadding,
    InvalidShareFormat,
    ThresholdNotMet,
    MismatchedShares,
    DuplicateShareIndex,
  };

  Kind kind = Kind::Rng;
  std::string reason;       // Argon2 only
  std::uint64_t needed = 0;  // ThresholdNotMet only
  std::uint64_t got = 0;     // ThresholdNotMet only

  static CryptoError of(Kind kind) { return CryptoError{kind, {}, 0, 0}; }
  static CryptoError argon2(std::string reason) {
    return CryptoError{Kind::Argon2, std::move(reason), 0, 0};
  }
  static CryptoError threshold_not_met(std::uint64_t needed, std::uint64_t got) {
    return CryptoError{Kind::ThresholdNotMet, {}, needed, got};
  }

  // Argon2 errors with different reason texts compare unequal.
  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

std::string crypto_error_display(const CryptoError& error);

}  // namespace korvala
