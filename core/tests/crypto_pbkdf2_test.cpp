// Tests of PBKDF2-HMAC-SHA256.
#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "korvala/crypto/pbkdf2.h"

namespace korvala {
namespace {

using testing::bytes_of;
using testing::to_hex;

// The PBKDF2-HMAC-SHA256 vector published with the scrypt definition: "passwd", "salt",
// one round, 64 bytes.
TEST(Pbkdf2, MatchesPublishedVector) {
  auto key = pbkdf2_hmac_sha256(bytes_of("passwd"), bytes_of("salt"), 1, 64);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(key->bytes()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(Pbkdf2, RefusesZeroRoundsAndZeroLength) {
  EXPECT_FALSE(pbkdf2_hmac_sha256(bytes_of("pin"), bytes_of("salt"), 0, 32).has_value());
  EXPECT_FALSE(pbkdf2_hmac_sha256(bytes_of("pin"), bytes_of("salt"), 1, 0).has_value());
}

}  // namespace
}  // namespace korvala
