// TOTP codes against the RFC 6238 vectors, the Base32 reader and the otpauth parameters.
#include "korvala/tools/totp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/common/parse_unsigned.h"
#include "korvala/json/writer.h"

namespace korvala {
namespace {

// The RFC 6238 test keys ("1234567890" repeated to 20, 32 and 64 bytes) in Base32.
constexpr const char* kSha1Key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 32 bytes are 256 bits, which need 52 characters of 5 bits each; four padding signs fill the last
// group of eight, giving 56.
constexpr const char* kSha256Key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
// 64 bytes are 512 bits, so 103 characters and one padding sign. The compiler joins the two
// literals into one key.
constexpr const char* kSha512Key =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBV"
    "GY3TQOJQGEZDGNA=";

// Turns a missing snapshot into a word that no numeric code can equal, so tests compare a single
// string for success and refusal alike.
std::string code_of(const std::string& secret, std::uint64_t t) {
  const auto snapshot = totp_now(secret, t);
  return snapshot ? std::string(snapshot->code.view()) : std::string("none");
}

TEST(Totp, MatchesRfc6238VectorsForEveryHash) {
  struct Case {
    std::uint64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  // The time is divided into 30-second steps, so 59 belongs to step 1. The last time is above
  // 4294967295 and would be cut short in 32 bits.
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(code_of(std::string("otpauth://totp/x?digits=8&secret=") + kSha1Key, c.time), c.sha1);
    EXPECT_EQ(
        code_of(std::string("otpauth://totp/x?digits=8&algorithm=SHA256&secret=") + kSha256Key,
                c.time),
        c.sha256);
    EXPECT_EQ(
        code_of(std::string("otpauth://totp/x?algorithm=sha512&digits=8&secret=") + kSha512Key,
                c.time),
        c.sha512);
    // A bare key: SHA-1, six digits, the last six of the eight-digit code.
    EXPECT_EQ(code_of(kSha1Key, c.time), std::string(c.sha1).substr(2));
  }
}

TEST(Totp, SecondsRemainingCountsDownToTheNextStep) {
  struct Case {
    std::uint64_t time;
    std::uint64_t remaining;
  };
  // The value is the period minus the time modulo the period: at 29 it is 30 - 29 = 1, and at 30 a
  // new step starts with the full 30. It therefore runs from 30 down to 1 and does not reach 0.
  for (const Case& c : {Case{0, 30}, Case{29, 1}, Case{30, 30}, Case{59, 1}}) {
    const auto snapshot = totp_now(kSha1Key, c.time);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->secondsRemaining, c.remaining) << c.time;
    EXPECT_EQ(snapshot->period, 30u);
  }
  // At 59 a 30-second period would also leave 1 second, so it is the check of period that proves
  // the parameter was read.
  const auto minute = totp_now(std::string("otpauth://totp/x?period=60&secret=") + kSha1Key, 59);
  ASSERT_TRUE(minute.has_value());
  EXPECT_EQ(minute->secondsRemaining, 1u);
  EXPECT_EQ(minute->period, 60u);
}

TEST(Totp, UriParametersSelectDigitsPeriodAndHash) {
  const std::string key = kSha1Key;
  struct Case {
    std::string uri;
    std::uint64_t time;
    const char* expected;  // "none" for no snapshot
  };
  // A number that cannot be read is ignored and the default stays, while one that can be read but
  // is not allowed refuses the whole URI. So digits=abc gives six digits and digits=9 gives none;
  // 99999999999 does not fit 32 bits and counts as unreadable. An unknown algorithm name falls
  // back to SHA-1. Of two secrets the last one decides. With %2B7 the value is +7, and the last
  // seven digits of 94287082 are 4287082.
  const std::vector<Case> cases = {
      {"otpauth://totp/a?secret=" + key, 59, "287082"},
      // digits=8, period=60, sha256 over the SHA-1 key: checked with Python's hmac.
      {"otpauth://totp/a?secret=" + key + "&digits=8&period=60&algorithm=sha256", 1111111109,
       "69648066"},
      {"otpauth://totp/a?secret=" + key + "&algorithm=SHA-256", 59, "287082"},
      {"otpauth://totp/a?secret=" + key + "&digits=abc", 59, "287082"},
      {"otpauth://totp/a?secret=" + key + "&digits=%2B7", 59, "4287082"},
      {"otpauth://totp/a?secret=" + key + "&digits=+7", 59, "287082"},  // "+" reads as a space
      {"otpauth://totp/a?secret=" + key + "&digits=9", 59, "none"},
      {"otpauth://totp/a?secret=" + key + "&digits=5", 59, "none"},
      {"otpauth://totp/a?secret=" + key + "&digits=99999999999", 59, "287082"},
      {"otpauth://totp/a?secret=" + key + "&period=0", 59, "none"},
      {"otpauth://totp/a?secret=" + key + "&period=abc", 59, "287082"},
      {"otpauth://totp/a?issuer=x", 59, "none"},
      {"otpauth://totp/a?secret=" + key + "&secret=0189", 59, "none"},
      {"otpauth://totp/a?secret=0189&secret=" + key, 59, "287082"},
      {"otpauth://hotp/a?secret=" + key, 59, "none"},
      {"otpauth:totp?secret=" + key, 59, "none"},
      {"OTPAUTH://TOTP/A?SECRET=" + key + "&DIGITS=8", 59, "94287082"},
      {"  otpauth://TOTP/Acme:alice?secret=" + key + "&issuer=Acme  ", 59, "287082"},
      {"otpauth://totp/a?secret=gezd+gnbv-gy3t%3D%3DqojqgezdgnbvGY3TQOJQ", 59, "287082"},
      {"otpauth://totp/a?secret=" + key + "#frag", 59, "287082"},
      {"   ", 59, "none"},
      {"", 59, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(c.uri, c.time), c.expected) << c.uri;
  }
}

TEST(Totp, SnapshotIsWrittenWithItsKeysInOrder) {
  // This time is 29 seconds into its step, which leaves 1. The code is written as a JSON string,
  // because a number would lose its leading zero.
  const auto snapshot = totp_now(kSha1Key, 1111111109);
  ASSERT_TRUE(snapshot.has_value());
  SecretText out;
  json::Writer writer(out);
  write_totp_snapshot(writer, *snapshot);
  EXPECT_EQ(out.view(), R"({"code":"081804","secondsRemaining":1,"period":30})");
}

TEST(Totp, KeepsLeadingZeros) {
  // At 1111111109 the SHA-1 vector truncates to 07081804.
  EXPECT_EQ(code_of(kSha1Key, 1111111109), "081804");
}

TEST(Base32, DecodesForgivingFormsAndRejectsOthers) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Each character carries 5 bits and only full bytes are kept: MZXW6YQ has 35 bits, so four bytes
  // come out and 3 bits are dropped. Blanks, hyphens and padding are skipped, but a character
  // outside the alphabet, such as 0 or 8, rejects the whole text. A text that yields no byte gives
  // no value, not an empty key. SSSS is 20 bits, 10010 four times, hence 94 A5.
  const std::vector<Case> cases = {
      {"GEZDGNBVGY3TQOJQ", "1234567890"},
      {"gezdgnbvgy3tqojq", "1234567890"},
      {" GEZD GNBV-GY3T QOJQ== ", "1234567890"},
      {"gezd\tgnbv\ngy3t\u3000qojq", "1234567890"},
      {"MZXW6===", "foo"},
      {"MZXW6YQ", "foob"},  // left-over bits dropped without a length rule
      {"MY", "f"},
      {"M", std::nullopt},  // one character yields no byte
      {"", std::nullopt},
      {" - = ", std::nullopt},
      {"GEZ0", std::nullopt},
      {"GEZ1", std::nullopt},
      {"GEZ8", std::nullopt},
      {"GEZ9", std::nullopt},
      {"GEZ!", std::nullopt},
      {"\xC3\x9F\xC3\x9F", "\x94\xa5"},  // "ßß" upper-cases to "SSSS"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = base32_decode_secret(c.text);
    // Stops the test on a mismatch, so c.bytes surely holds a value when it is read below.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
    }
  }
  // Same key, different spelling, same code.
  EXPECT_EQ(code_of("gezdgnbvgy3tqojqgezdgnbvgy3tqojq", 59), "287082");
  EXPECT_EQ(code_of("GEZD-GNBV GY3T-QOJQ GEZD-GNBV GY3T-QOJQ====", 59), "287082");
}

TEST(ParseUnsigned, AcceptsPlusAndDigitsOnlyWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  // One leading plus and leading zeros are accepted; blanks, a minus sign and exponents are not.
  // The two result columns separate at 4294967296, the first value too large for 32 bits.
  const Case cases[] = {
      {"0", 0, 0},
      {"+42", 42, 42},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\xD9\xA1", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE is not ASCII
  };
  // The target type sets the limit. Too large a number fails and is not wrapped: 256 cut to eight
  // bits would read as 0.
  EXPECT_EQ(parse_unsigned<std::uint8_t>("255"), std::optional<std::uint8_t>(255));
  EXPECT_EQ(parse_unsigned<std::uint8_t>("256"), std::nullopt);
  for (const Case& c : cases) {
    EXPECT_EQ(parse_unsigned<std::uint64_t>(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_unsigned<std::uint32_t>(c.text), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace korvala
