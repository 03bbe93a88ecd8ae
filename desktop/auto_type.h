// What auto-type sends for each sequence: typed texts, Tab and Return, and the pauses
// between them, planned as steps and then run against the keyboard.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/codec.h"
#include "typing_services.h"

namespace korvala::desktop {

enum class AutoTypeSequence {
  UsernameAndPassword,
  UsernameThenEnter,
  PasswordThenEnter,
  UsernameOnly,
  PasswordOnly,
  TotpOnly,
};

inline constexpr std::array<std::string_view, 6> auto_type_sequence_names = {
    "usernameAndPassword", "usernameThenEnter", "passwordThenEnter",
    "usernameOnly",        "passwordOnly",      "totpOnly",
};

struct AutoTypeStep {
  enum class Kind { Text, Key, Pause };
  Kind kind = Kind::Text;
  SecretText text;                     // Text
  std::uint16_t key = 0;               // Key: a virtual-key code
  std::chrono::milliseconds pause{0};  // Pause

  friend bool operator==(const AutoTypeStep&, const AutoTypeStep&) = default;
};

// The steps of a sequence. `code` is the current TOTP code (empty when there is none;
// the command refuses totpOnly without one before it plans).
std::vector<AutoTypeStep> plan_auto_type(AutoTypeSequence sequence, bool press_enter,
                                         std::string_view user, std::string_view password,
                                         std::string_view code);

// Runs the steps in order and stops at the first key that cannot be sent.
Expected<void, std::string> run_auto_type_plan(const std::vector<AutoTypeStep>& steps,
                                               KeyboardInput& keyboard);

}  // namespace korvala::desktop

namespace korvala::json {

// The name as a string, or an object whose one key is the name with a null value.
template <>
struct Codec<desktop::AutoTypeSequence> {
  static Expected<void, JsonError> read(Reader& reader, desktop::AutoTypeSequence& out);
  static void write(Writer& writer, const desktop::AutoTypeSequence& value);
};

}  // namespace korvala::json
