// The credential generator: lengths per mode, the character sets, the passphrase shape,
// the word list, and the uniform draw over scripted and failing random sources.
#include "korvala/tools/credential_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "korvala/json/writer.h"

namespace korvala {
namespace {

using testing::RandomSourceGuard;

// Checks the generator in two ways: with the usual random source, where only lengths, character
// sets and shapes can be foretold, and with replaced sources, where each draw is known and exact
// results can be compared. The constants here restate the expected character sets independently of
// the generator, leaving out look-alikes such as l, I, O, 0 and 1. The later tests script the
// 32-bit draws behind random_below and random_digits, then make the source fail to see that no
// partial credential comes out.
constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.<>?";

std::string generate(std::string_view mode, std::uint64_t length, bool symbols = true,
                     bool digits = true, bool upper = true) {
  auto made = generate_credential(mode, length, symbols, digits, upper);
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and an
  // empty string goes back to the caller.
  EXPECT_TRUE(made.has_value());
  return made ? std::string(made->value.view()) : std::string();
}

std::size_t count_of(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

bool all_in(std::string_view text, std::string_view set) {
  // Also true for empty text, so callers check the size as well.
  return text.find_first_not_of(set) == std::string_view::npos;
}

TEST(CredentialGenerator, ClampsTheLengthPerMode) {
  struct Case {
    const char* mode;
    std::uint64_t length;
    std::size_t expected;  // characters, words, digits
  };
  // The ranges are 8 to 64 characters, 3 to 10 words and 4 to 12 digits. UINT64_MAX has to clamp
  // to the top; narrowed to a signed type first, it would become -1 and clamp to the bottom.
  const Case cases[] = {
      {"password", 0, 8},
      {"password", 8, 8},
      {"password", 100, 64},
      {"password", 64, 64},
      {"passphrase", 1, 3},
      {"passphrase", 11, 10},
      {"passphrase", 5, 5},
      {"pin", 2, 4},
      {"pin", 20, 12},
      {"pin", 6, 6},
      {"password", UINT64_MAX, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.length));
    const std::string value = generate(c.mode, c.length);
    if (std::string_view(c.mode) == "passphrase") {
      EXPECT_EQ(count_of(value, '-'), c.expected);  // n words and the number
    } else {
      EXPECT_EQ(value.size(), c.expected);
    }
    if (std::string_view(c.mode) == "pin") {
      EXPECT_TRUE(all_in(value, "0123456789"));
    }
  }
}

TEST(CredentialGenerator, ModesMatchExactlyAndAnythingElseIsAPassword) {
  // Neither case nor a trailing space is forgiven.
  for (const char* mode : {"PIN", "Pin", "Passphrase", "PASSPHRASE", "", "pin ", "words"}) {
    SCOPED_TRACE(mode);
    // All flags off: a password is lower case only, which neither other mode could be.
    const std::string value = generate(mode, 0, false, false, false);
    EXPECT_EQ(value.size(), 8u);
    EXPECT_TRUE(all_in(value, kLower));
  }
}

TEST(CredentialGenerator, PasswordsHoldEveryChosenSetAndNothingOutsideThem) {
  for (int flags = 0; flags < 8; ++flags) {
    // Each flag is one bit: 5, for example, means symbols and upper case without digits.
    const bool symbols = flags & 1, digits = flags & 2, upper = flags & 4;
    // Lower case has no flag and is always part of the pool.
    std::vector<std::string_view> chosen{kLower};
    if (upper) chosen.push_back(kUpper);
    if (digits) chosen.push_back(kDigits);
    if (symbols) chosen.push_back(kSymbols);
    std::string pool;
    for (auto set : chosen) pool.append(set);
    SCOPED_TRACE(pool);
    // With all sets on, 8 of the 82 characters are digits, so 8 free draws would hold none about
    // 44% of the time, (74/82)^8. Chance alone could not pass 200 rounds.
    for (int round = 0; round < 200; ++round) {
      const std::string value = generate("password", 8, symbols, digits, upper);
      ASSERT_EQ(value.size(), 8u);
      ASSERT_TRUE(all_in(value, pool)) << value;
      for (auto set : chosen) ASSERT_NE(value.find_first_of(set), std::string::npos) << value;
      // Spelled out apart from the constants, so a look-alike or quote slipping into one of them
      // is still caught.
      ASSERT_EQ(value.find_first_of("lIO01 \"'`~\\|/"), std::string::npos) << value;
    }
  }
}

TEST(CredentialGenerator, PassphrasesAreWordsFromTheListAndATwoDigitNumber) {
  const auto& words = passphrase_words();
  for (std::uint64_t n = 3; n <= 10; ++n) {
    // The number runs from 10 to 99 and is there although the digits flag is off: the flags do not
    // shape a passphrase.
    const std::regex shape("^([a-z]{4,9}-){" + std::to_string(n) + "}[1-9][0-9]$");
    for (int round = 0; round < 20; ++round) {
      const std::string value = generate("passphrase", n, false, false, false);
      ASSERT_TRUE(std::regex_match(value, shape)) << value;
      std::size_t start = 0;
      for (std::uint64_t w = 0; w < n; ++w) {
        // The match above guarantees n dashes, so this search always finds one.
        const std::size_t dash = value.find('-', start);
        const std::string word = value.substr(start, dash - start);
        ASSERT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
        start = dash + 1;
      }
    }
  }
}

TEST(CredentialGenerator, WordListIsTheFixedTable) {
  const std::string expected =
      "amber, anchor, apollo, arctic, atlas, aurora, avalon, bamboo, beacon, bison, breeze, "
      "bronze, canyon, carbon, cedar, cipher, cobalt, comet, coral, cosmos, crane, crystal, "
      "cypress, delta, dolphin, dragon, dynamo, eclipse, ember, emerald, enigma, falcon, fjord, "
      "flint, forest, fortress, galaxy, garnet, glacier, granite, harbor, hazel, helium, "
      "horizon, indigo, island, ivory, jasper, jungle, juniper, karma, kestrel, lagoon, "
      "lantern, laurel, legend, lotus, lunar, magnet, marble, matrix, meadow, mercury, meteor, "
      "mirage, monarch, nebula, nectar, nimbus, nordic, obsidian, ocean, olive, omega, onyx, "
      "opal, orbit, orchid, osprey, oxygen, panther, paradox, pebble, pegasus, phoenix, "
      "pioneer, planet, plasma, polaris, prism, pulsar, quartz, quasar, raptor, raven, "
      "redwood, reef, ripple, rocket, ruby, saffron, sahara, sapphire, saturn, scarlet, "
      "sequoia, shadow, shield, sierra, silver, solstice, sonic, spark, spectrum, sphinx, "
      "spruce, starlight, summit, tempest, thunder, tiger, titanium, topaz, trident, tundra, "
      "velvet, vertex, vortex, walnut, whisper, willow, zenith, zephyr, zircon";
  // Joining the words compares the whole table, order included, in one go.
  std::string joined;
  for (auto word : passphrase_words()) {
    if (!joined.empty()) joined += ", ";
    joined += word;
    EXPECT_GE(word.size(), 4u);
    EXPECT_LE(word.size(), 9u);
  }
  EXPECT_EQ(passphrase_words().size(), 134u);
  EXPECT_EQ(joined, expected);
  EXPECT_TRUE(std::is_sorted(passphrase_words().begin(), passphrase_words().end()));
}

TEST(CredentialGenerator, RatesWhatItMakesAndWritesValueThenStrength) {
  auto made = generate_credential("pin", 4, true, true, true);
  ASSERT_TRUE(made);
  // The value is random, so the expected rating is worked out from what was made.
  const auto expected = rate_password_strength(made->value.view());
  EXPECT_EQ(made->strength.entropyBits, expected.entropyBits);
  EXPECT_EQ(made->strength.warnings, expected.warnings);
  std::string out;
  json::Writer writer(out);
  write_generated_credential(writer, *made);
  std::string strength;
  json::Writer strength_writer(strength);
  write_password_strength(strength_writer, expected);
  // A PIN is digits only and needs no JSON escaping, so it can be pasted into the expected text as
  // it is.
  EXPECT_EQ(
      out, "{\"value\":\"" + std::string(made->value.view()) + "\",\"strength\":" + strength + "}");
}

// Answers each 4-byte draw with the next scripted value, little-endian, and counts draws.
struct ScriptedDraws {
  std::deque<std::uint32_t> values;
  int draws = 0;
  test_seams::RandomSource source() {
    // The source keeps a pointer to this object, so the script has to outlive the guard that holds
    // the source; the tests declare it first.
    return [this](std::uint8_t* out, std::size_t count) {
      EXPECT_EQ(count, 4u);
      ++draws;
      // An exhausted script acts as a failing source. The draw has been counted by then.
      if (values.empty() || count != 4) return false;
      const std::uint32_t v = values.front();
      values.pop_front();
      // 0x04030201 goes out as the bytes 01 02 03 04.
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
      return true;
    };
  }
};

TEST(RandomBelow, RejectsTheTopOfTheRangeAndReadsLittleEndian) {
  struct Case {
    std::uint64_t bound;
    std::vector<std::uint32_t> draws;
    std::uint32_t expected;
    int used;
  };
  // Draws at or above the largest multiple of the bound that fits in 2^32 are thrown away, to keep
  // the result uniform. For 10, 2^32 leaves a remainder of 6, so the limit is 4294967290, or
  // 0xFFFFFFFA: the first two draws are rejected, and 0xFFFFFFF9 is kept and gives 9. Bounds of 0
  // and 1 have one possible answer and use no draw.
  const Case cases[] = {
      {0, {7}, 0, 0},
      {1, {7}, 0, 0},
      {(1ull << 32) + 1, {7}, 0, 0},  // the bound is taken as 32 bits: 1
      {10, {0x04030201}, 0x04030201u % 10, 1},
      {10, {0xFFFFFFFF, 0xFFFFFFFA, 0xFFFFFFF9}, 0xFFFFFFF9u % 10, 3},  // limit 0xFFFFFFFA
      {134, {0xFFFFFFFF, 133}, 133, 2},
      {(1ull << 32) + 10, {0x0000000C}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    ScriptedDraws script;
    script.values.assign(c.draws.begin(), c.draws.end());
    RandomSourceGuard guard(script.source());
    auto got = random_below(c.bound);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(script.draws, c.used);
  }
}

TEST(RandomBelow, DigitsAreOneDrawEach) {
  ScriptedDraws script;
  // 3 gives "3", 0xFFFFFFFF is rejected, 19 gives "9" and 40 gives "0": three digits from four
  // draws.
  script.values = {3, 0xFFFFFFFF, 19, 40};
  RandomSourceGuard guard(script.source());
  auto digits = random_digits(3);
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->view(), "390");
  EXPECT_EQ(script.draws, 4);
}

TEST(CredentialGenerator, AFailingDrawFailsTheWholeCredential) {
  struct Case {
    const char* mode;
    std::uint64_t length;
  };
  const Case cases[] = {{"password", 20}, {"passphrase", 4}, {"pin", 6}};
  for (const Case& c : cases) {
    // With 0 the first draw fails; with 3 the failure comes midway, as each of these credentials
    // needs more than three draws.
    for (int good_draws : {0, 3}) {
      SCOPED_TRACE(std::string(c.mode) + " after " + std::to_string(good_draws));
      int left = good_draws;
      RandomSourceGuard guard([&left](std::uint8_t* out, std::size_t count) {
        if (left-- <= 0) return false;
        // Zero is below every rejection limit, so each good draw is used up and the failure falls
        // where it is meant to.
        std::memset(out, 0, count);
        return true;
      });
      auto made = generate_credential(c.mode, c.length, true, true, true);
      ASSERT_FALSE(made);
      EXPECT_EQ(crypto_error_display(made.error()), "CSPRNG random generation failed");
    }
  }
  RandomSourceGuard guard(testing::failing_random_source());
  EXPECT_FALSE(random_digits(1));
  // No digits and a bound of 1 need no randomness, so they succeed even while the source fails.
  EXPECT_TRUE(random_digits(0));
  EXPECT_TRUE(random_below(1));
}

}  // namespace
}  // namespace korvala
