// Tests of the strict base64 codec used for master keys in key-slot payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "korvala/crypto/sealing.h"

namespace korvala {
namespace {

using testing::bytes_of;

// Tests base64_encode and base64_decode_strict as inverses on known text, on a 32-byte key and on
// malformed input. The decoder accepts one spelling per value, so two different texts cannot stand
// for the same key. Among the vectors, the bytes fb ff bf split into the values 62, 63, 62, 63 and
// so cover both symbols, + and /.
TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode_strict(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

// 32 bytes are ten groups of three and two bytes over, which makes 11 * 4 = 44 characters with a
// single = at the end.
TEST(Base64, MasterKeyRoundTripsAsFortyFourCharacters) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string text = base64_encode(key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  auto decoded = base64_decode_strict(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), key.begin(), key.end()));
}

TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
  // In Zg== the g is 100000 in binary, and its low four bits carry no data. Zh== sets one of them,
  // so a lax decoder would read both as "f". The NUL case passes its length explicitly, or the
  // string would end at Zm.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zg", "unpadded"},
      {"Zm8", "unpadded"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "unpadded 32-byte key"},
      {"Zg=", "short padding"},
      {"Zg===", "extra padding"},
      {"Z===", "three padding characters"},
      {"====", "only padding"},
      {"Zh==", "non-zero unused bits, two pad characters"},
      {"Zm9=", "non-zero unused bits, one pad character"},
      {"Zg==Zg==", "padding in the middle"},
      {"Z=g=", "padding before data"},
      {"Zm9v\n", "line break"},
      {" Zm9v", "leading space"},
      {"Zm9-", "url-safe alphabet"},
      {"Zm9_", "url-safe alphabet"},
      {std::string("Zm\0v", 4), "NUL byte"},
  };
  for (const auto& [text, why] : cases) {
    auto decoded = base64_decode_strict(text);
    EXPECT_FALSE(decoded.has_value()) << why;
    // The check above does not stop the test, and an error may be read only if decoding failed.
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty()) << why;
    }
  }
}

}  // namespace
}  // namespace korvala
