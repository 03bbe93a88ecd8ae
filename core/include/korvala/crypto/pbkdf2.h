// PBKDF2-HMAC-SHA256, the key derivation a browser's Web Cryptography API can redo: the
// handover card's recipient derives the same key from the PIN in the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"
#include "korvala/expected.h"

namespace korvala {

// `length` bytes derived from the password and salt in `iterations` rounds (at least 1).
// There is no error kind of its own: its one user reports a refused derivation as a
// failed encryption (AeadFailure).
Expected<LockedSecret, CryptoError> pbkdf2_hmac_sha256(ByteView password, ByteView salt,
                                                       std::uint32_t iterations,
                                                       std::size_t length);

}  // namespace korvala
