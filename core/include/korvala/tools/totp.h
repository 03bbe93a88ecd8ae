// Current one-time codes (RFC 6238 over RFC 4226 truncation) from a stored TOTP secret:
// a bare Base32 key or a whole otpauth:// provisioning URI.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"

namespace korvala {

namespace json {
class Writer;
}

struct TOTPSnapshot {
  SecretText code;                     // decimal, zero-padded to 6, 7 or 8 digits
  std::uint64_t secondsRemaining = 0;  // 1 to period
  std::uint64_t period = 0;
};

// {"code", "secondsRemaining", "period"} in that order.
void write_totp_snapshot(json::Writer& writer, const TOTPSnapshot& snapshot);

// None when the text yields no code (blank, not Base32, not a "totp" URI, bad digits
// or period); never an error.
std::optional<TOTPSnapshot> totp_now(std::string_view stored_secret, std::uint64_t unix_secs);

// RFC 4648 Base32, forgiving about case, white space, "-" and "=" anywhere; left-over
// bits are dropped. None for any other character or when no byte comes out.
std::optional<SecureBytes> base32_decode_secret(std::string_view text);

}  // namespace korvala
