// The quick-unlock token file of one vault: its record and its JSON form (snake_case
// keys, byte strings as arrays of numbers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"
#include "korvala/json/json_error.h"

namespace korvala::platform {

struct WinHelloTokenEnvelope {
  std::string key_name;
  std::vector<std::uint8_t> challenge;         // 32 random bytes that the credential signs
  std::vector<std::uint8_t> nonce;             // the AES-256-GCM nonce
  std::vector<std::uint8_t> dpapi_wrapped_ct;  // user-protected (ciphertext || tag)

  friend bool operator==(const WinHelloTokenEnvelope&, const WinHelloTokenEnvelope&) = default;
};

// Compact JSON, keys in declared order.
std::string serialize_win_hello_token(const WinHelloTokenEnvelope& token);
// The object in any key order, or the array of the four values; unknown keys are
// skipped, a repeated key is refused, all four are required, each byte is 0 to 255.
Expected<WinHelloTokenEnvelope, json::JsonError> parse_win_hello_token(std::string_view text);

}  // namespace korvala::platform
