// Version-4 UUIDs: 16 bytes in the order of their text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/sealing.h"
#include "korvala/expected.h"

namespace korvala {

using Uuid = UuidBytes;

// 8-4-4-4-12 hexadecimal digits: upper case in JSON, lower case in error messages.
std::string uuid_to_upper_text(const Uuid& id);
std::string uuid_to_lower_text(const Uuid& id);
// Accepts 32 digits, the hyphenated form, the braced form and "urn:uuid:" + hyphenated,
// digits of either case.
std::optional<Uuid> parse_uuid_text(std::string_view text);
// The one answer to an identifier text that parse_uuid_text refuses, wherever an id is read.
inline constexpr std::string_view invalid_uuid_text_message =
    "invalid UUID text: expected 32 hexadecimal digits, hyphenated, in braces or after "
    "urn:uuid:";
// A random version-4 UUID from random_bytes.
Expected<Uuid, CryptoError> new_uuid_v4();

}  // namespace korvala
