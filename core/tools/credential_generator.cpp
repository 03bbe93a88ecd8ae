// The credential generator: character sets without look-alikes, a fixed word list, and
// every choice drawn through the core's random source.
#include "korvala/tools/credential_generator.h"

#include <algorithm>
#include <array>
#include <vector>

#include "korvala/crypto/locked_secret.h"
#include "korvala/json/writer.h"

namespace korvala {

namespace {

constexpr std::string_view lower_set = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view upper_set = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view digit_set = "23456789";
constexpr std::string_view symbol_set = "!@#$%^&*()-_=+[]{};:,.<>?";

// The size must follow the list: with fewer words than the stated number the code still compiles,
// and the rest would be empty words that random_below can pick.
constexpr std::array<std::string_view, 134> words = {
    "amber",   "anchor",   "apollo", "arctic",   "atlas",     "aurora",  "avalon",   "bamboo",
    "beacon",  "bison",    "breeze", "bronze",   "canyon",    "carbon",  "cedar",    "cipher",
    "cobalt",  "comet",    "coral",  "cosmos",   "crane",     "crystal", "cypress",  "delta",
    "dolphin", "dragon",   "dynamo", "eclipse",  "ember",     "emerald", "enigma",   "falcon",
    "fjord",   "flint",    "forest", "fortress", "galaxy",    "garnet",  "glacier",  "granite",
    "harbor",  "hazel",    "helium", "horizon",  "indigo",    "island",  "ivory",    "jasper",
    "jungle",  "juniper",  "karma",  "kestrel",  "lagoon",    "lantern", "laurel",   "legend",
    "lotus",   "lunar",    "magnet", "marble",   "matrix",    "meadow",  "mercury",  "meteor",
    "mirage",  "monarch",  "nebula", "nectar",   "nimbus",    "nordic",  "obsidian", "ocean",
    "olive",   "omega",    "onyx",   "opal",     "orbit",     "orchid",  "osprey",   "oxygen",
    "panther", "paradox",  "pebble", "pegasus",  "phoenix",   "pioneer", "planet",   "plasma",
    "polaris", "prism",    "pulsar", "quartz",   "quasar",    "raptor",  "raven",    "redwood",
    "reef",    "ripple",   "rocket", "ruby",     "saffron",   "sahara",  "sapphire", "saturn",
    "scarlet", "sequoia",  "shadow", "shield",   "sierra",    "silver",  "solstice", "sonic",
    "spark",   "spectrum", "sphinx", "spruce",   "starlight", "summit",  "tempest",  "thunder",
    "tiger",   "titanium", "topaz",  "trident",  "tundra",    "velvet",  "vertex",   "vortex",
    "walnut",  "whisper",  "willow", "zenith",   "zephyr",    "zircon",
};

// Each word is followed by a hyphen, and the number closes the text: three words might give
// tiger-ocean-ruby-47. Words are drawn independently, so one can occur twice.
Expected<SecretText, CryptoError> make_passphrase(std::uint64_t word_count) {
  SecretText out;
  for (std::uint64_t i = 0; i < word_count; ++i) {
    KORVALA_TRY(index, random_below(words.size()));
    out.append(words[index]);
    out.push_back('-');
  }
  // The draw covers 0 to 89 and adding 10 moves it to 10 to 99, so there are always two digits: 37
  // becomes 47, written as "4" and "7".
  KORVALA_TRY(number, random_below(90));
  const std::uint32_t two_digits = number + 10;
  out.push_back(static_cast<char>('0' + two_digits / 10));
  out.push_back(static_cast<char>('0' + two_digits % 10));
  return out;
}

Expected<SecretText, CryptoError> make_password(std::uint64_t length, bool include_symbols,
                                                bool include_digits, bool include_uppercase) {
  // Lowercase letters are always in, so the pool is not empty even with all options off.
  std::vector<std::string_view> sets{lower_set};
  if (include_uppercase) sets.push_back(upper_set);
  if (include_digits) sets.push_back(digit_set);
  if (include_symbols) sets.push_back(symbol_set);
  std::string pool;
  for (std::string_view set : sets) pool.append(set);

  std::vector<char, WipingAllocator<char>> chars;
  // Reserving the full length up front keeps the vector from reallocating, and so from moving the
  // characters to another buffer, while it fills.
  chars.reserve(static_cast<std::size_t>(length));
  // One character from each chosen set comes first, which guarantees that every set is
  // represented. This needs a length of at least the number of sets, at most four;
  // generate_credential passes 8 or more.
  for (std::string_view set : sets) {
    KORVALA_TRY(index, random_below(set.size()));
    chars.push_back(set[index]);
  }
  while (chars.size() < length) {
    KORVALA_TRY(index, random_below(pool.size()));
    chars.push_back(pool[index]);
  }
  // Fisher-Yates from the end, so the guaranteed character of each set lands anywhere.
  for (std::size_t i = chars.size(); i >= 2; --i) {
    // The index ranges over 0 to i - 1, so a character may also stay where it is. Excluding that
    // case would make some orders impossible.
    KORVALA_TRY(j, random_below(i));
    std::swap(chars[i - 1], chars[j]);
  }
  return SecretText(std::string_view(chars.data(), chars.size()));
}

}  // namespace

// The bound is narrowed to 32 bits, so it has to fit in them; the calls in this file pass at most
// 134. Bounds 0 and 1 return 0 without drawing any bytes.
Expected<std::uint32_t, CryptoError> random_below(std::uint64_t bound) {
  const auto n = static_cast<std::uint32_t>(bound);
  if (n <= 1) return std::uint32_t{0};
  // The largest usable multiple of n, which avoids modulo bias. For n = 10 the remainder is 5 and
  // the limit 4294967290, so each digit has exactly 429496729 values of v. Values from the limit
  // up are drawn again; keeping them would favour the digits 0 to 5.
  const std::uint32_t limit = 0xFFFFFFFFu - (0xFFFFFFFFu % n);
  for (;;) {
    KORVALA_TRY(bytes, random_bytes(4));
    const std::uint32_t v =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    // Wiped before the test, so that rejected draws are cleared as well.
    wipe_bytes(bytes.data(), bytes.size());
    if (v < limit) return v % n;
  }
}

// The result is text, so leading zeros survive and the length is exactly count: 0042 is a possible
// PIN.
Expected<SecretText, CryptoError> random_digits(std::size_t count) {
  SecretText out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    KORVALA_TRY(digit, random_below(10));
    out.push_back(static_cast<char>('0' + digit));
  }
  return out;
}

// The span refers to the constant array, so it stays valid for the whole run of the program.
std::span<const std::string_view> passphrase_words() noexcept { return words; }

// The length counts words for a passphrase, digits for a PIN and characters otherwise, and is
// clamped instead of refused: a PIN of 2 becomes 4 digits, a password of 100 becomes 64
// characters. Any unknown mode makes a password, and the three include flags matter only there.
Expected<GeneratedCredential, CryptoError> generate_credential(std::string_view mode,
                                                               std::uint64_t length,
                                                               bool include_symbols,
                                                               bool include_digits,
                                                               bool include_uppercase) {
  GeneratedCredential credential;
  if (mode == "passphrase") {
    KORVALA_TRY(value, make_passphrase(std::clamp<std::uint64_t>(length, 3, 10)));
    credential.value = std::move(value);
  } else if (mode == "pin") {
    KORVALA_TRY(value,
                random_digits(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 4, 12))));
    credential.value = std::move(value);
  } else {
    KORVALA_TRY(value, make_password(std::clamp<std::uint64_t>(length, 8, 64), include_symbols,
                                     include_digits, include_uppercase));
    credential.value = std::move(value);
  }
  // Rated on the finished text, so the strength belongs to the value returned and not to the
  // length asked for.
  credential.strength = rate_password_strength(credential.value.view());
  return credential;
}

// Writes the credential in readable form, so the writer's output is as secret as the value itself.
void write_generated_credential(json::Writer& writer, const GeneratedCredential& credential) {
  writer.begin_object();
  writer.key("value");
  writer.string(credential.value.view());
  writer.key("strength");
  write_password_strength(writer, credential.strength);
  writer.end_object();
}

}  // namespace korvala
