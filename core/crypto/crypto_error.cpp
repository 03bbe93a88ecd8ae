// The fixed message of each error of the cryptographic layer.
#include "korvala/crypto/crypto_error.h"

#include <string>

#include "korvala/invariant.h"

namespace korvala {

// Maps an error's kind to its message text, adding the reason for Argon2 failures and both counts
// for an unmet threshold, so needed 3 and got 2 reads "(needed 3, got 2)".
std::string crypto_error_display(const CryptoError& error) {
  using Kind = CryptoError::Kind;
  // Without a default label, a compiler that warns about unhandled enumerators can point out a
  // kind added without a message.
  switch (error.kind) {
    case Kind::Rng:
      return "CSPRNG random generation failed";
    case Kind::Argon2:
      return "Argon2id derivation failed: " + error.reason;
    case Kind::Hkdf:
      return "HKDF derivation failed";
    case Kind::InvalidNonceLength:
      return "Invalid AES-GCM nonce length";
    case Kind::InvalidKeyLength:
      return "Invalid key length";
    case Kind::AeadFailure:
      return "AEAD authentication failed";
    case Kind::CorruptedPadding:
      return "Corrupted block padding";
    case Kind::InvalidShareFormat:
      return "Invalid Shamir share format";
    case Kind::ThresholdNotMet:
      return "Shamir threshold not met (needed " + std::to_string(error.needed) + ", got " +
             std::to_string(error.got) + ")";
    case Kind::MismatchedShares:
      return "Mismatched Shamir share lengths or thresholds";
    case Kind::DuplicateShareIndex:
      return "Duplicate Shamir share index";
  }
  // Each enumerator returns above, so this is reached just for a value outside the enum.
  invariant_failure("unknown CryptoError kind");
}

}  // namespace korvala
