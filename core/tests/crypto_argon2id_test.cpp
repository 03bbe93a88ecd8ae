// Tests of the Argon2id key-encryption key: known answers, the keyfile's role, the
// parameter bounds and the ceiling on a vault file's cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crypto/primitives.h"
#include "crypto_test_support.h"
#include "korvala/crypto/sealing.h"
#include "korvala/crypto/test_seams.h"

namespace korvala {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

const std::vector<std::uint8_t> password = bytes_of("p\xC3\xA4ssw\xC3\xB6rd");
const std::vector<std::uint8_t> salt = bytes_of("korvala-salt-16b");
constexpr Argon2idParams cheap{2, 64, 2};

std::string derive_hex(std::optional<ByteView> keyfile, const Argon2idParams& params = cheap) {
  auto kek = argon2id_derive_kek(password, salt, keyfile, params);
  EXPECT_TRUE(kek.has_value()) << (kek ? "" : crypto_error_display(kek.error()));
  if (!kek) return {};
  EXPECT_EQ(kek->size(), 32u);
  return to_hex(kek->bytes());
}

TEST(Argon2id, MatchesRfc9106Vector) {
  // RFC 9106 section 5.3: secret K and associated data X, 4 lanes.
  const auto pwd = std::vector<std::uint8_t>(32, 0x01);
  const auto rfc_salt = std::vector<std::uint8_t>(16, 0x02);
  const auto secret = std::vector<std::uint8_t>(8, 0x03);
  const auto ad = std::vector<std::uint8_t>(12, 0x04);
  auto tag = crypto_detail::argon2id_hash({pwd, rfc_salt, secret, ad, 3, 32, 4, 32});
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(to_hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, DeriveKekMatchesIndependentTools) {
  // Without a keyfile: `argon2 korvala-salt-16b -id -t 2 -k 64 -p 2 -l 32 -r`.
  EXPECT_EQ(derive_hex(std::nullopt),
            "513d9470485a1cebcd900476b027560759c83cb628d27cff84550c596ddb0844");
  // Keyfile bytes 00..3f: python3-cryptography's Argon2id with secret = SHA-256(keyfile).
  std::vector<std::uint8_t> keyfile(64);
  for (std::size_t i = 0; i < keyfile.size(); ++i) keyfile[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(derive_hex(ByteView(keyfile)),
            "5bef6aa771da5fabb3d1c66148291fa17a5b390a3b33c7be0dfcda01b5433681");
}

TEST(Argon2id, DeriveKekAtShippedDefaults) {
  // The one derivation at full cost: `argon2 korvala-salt-16b -id -t 3 -m 17 -p 4 -l 32 -r`.
  EXPECT_EQ(new_vault_argon2id_params(), (Argon2idParams{3, 131072, 4}));
  EXPECT_EQ(derive_hex(std::nullopt, Argon2idParams{3, 131072, 4}),
            "60938b8c16ab86af8d0f594bc2c6cb350de364983219ea21115f7958bc87e616");
}

TEST(Argon2id, EmptyKeyfileIsNoKeyfileAndAnyContentChangesTheKey) {
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> one_zero = {0x00};
  const std::vector<std::uint8_t> other = bytes_of("renamed.krkey contents");
  const std::string none = derive_hex(std::nullopt);
  EXPECT_EQ(derive_hex(ByteView(empty)), none);
  EXPECT_NE(derive_hex(ByteView(one_zero)), none);
  EXPECT_NE(derive_hex(ByteView(other)), none);
  EXPECT_NE(derive_hex(ByteView(other)), derive_hex(ByteView(one_zero)));
}

TEST(Argon2id, ParametersOutOfBoundsFailBeforeDeriving) {
  struct Case {
    Argon2idParams params;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{3, 31, 4}, "Memory cost is too small"},
      {{3, 7, 1}, "Memory cost is too small"},
      {{3, 64, 1u << 24}, "Memory cost is too small"},  // memory is checked first
      {{0, 64, 1}, "Time cost is too small"},
      {{3, 64, 0}, "Too few lanes"},
      // 8 KiB per lane passes the memory bound, so the lane bound speaks; the
      // memory this would need is never allocated.
      {{3, 8u << 24, 1u << 24}, "Too many lanes"},
      {{3, 4294967295u, 4}, "Memory cost is too large"},
      {{65, 64, 1}, "Time cost is too large (at most 64 passes)"},
  };
  for (const Case& c : cases) {
    auto kek = argon2id_derive_kek(password, salt, std::nullopt, c.params);
    ASSERT_FALSE(kek.has_value()) << c.reason;
    EXPECT_EQ(kek.error().kind, CryptoError::Kind::Argon2);
    EXPECT_EQ(kek.error().reason.substr(0, c.reason.size()), c.reason);
  }
}

TEST(Argon2id, BoundaryCostsAreAccepted) {
  EXPECT_FALSE(derive_hex(std::nullopt, {64, 8, 1}).empty());
  EXPECT_FALSE(derive_hex(std::nullopt, {1, 32, 4}).empty());
}

TEST(Argon2id, ShortSaltIsRefusedByTheComputation) {
  const std::vector<std::uint8_t> short_salt(7, 0x01);
  auto kek = argon2id_derive_kek(password, short_salt, std::nullopt, cheap);
  ASSERT_FALSE(kek.has_value());
  EXPECT_EQ(kek.error(), CryptoError::argon2("Salt is too short"));
}

TEST(Argon2id, MemoryCeilingFollowsTheMachineAndItsCgroup) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t physical;
    std::optional<std::uint64_t> cgroup;
    std::uint64_t ceiling_kib;
  };
  const std::vector<Case> cases = {
      {24 * GiB, std::nullopt, 4 * 1024 * 1024},  // capped at 4 GiB
      {2 * GiB, std::nullopt, 1024 * 1024},       // half the machine
      {64 * GiB, GiB / 2, 262144},                // half the cgroup's limit
      {GiB, 8 * GiB, 512 * 1024},                 // a looser cgroup changes nothing
      {128u << 20, std::nullopt, 131072},         // never below the shipped cost
      {0, std::nullopt, 131072},                  // nothing known
      {0, 3 * GiB, 1536 * 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crypto_detail::argon2_memory_ceiling_kib(c.physical, c.cgroup), c.ceiling_kib)
        << c.physical;
  }
}

TEST(Argon2id, CostSeamsLowerAndRestoreTheDefaults) {
  test_seams::set_new_vault_argon2id_params(Argon2idParams{1, 8, 1});
  test_seams::set_minimum_slot_argon2id_params(Argon2idParams{1, 8, 1});
  EXPECT_EQ(new_vault_argon2id_params(), (Argon2idParams{1, 8, 1}));
  EXPECT_EQ(minimum_slot_argon2id_params(), (Argon2idParams{1, 8, 1}));
  test_seams::set_new_vault_argon2id_params(std::nullopt);
  test_seams::set_minimum_slot_argon2id_params(std::nullopt);
  EXPECT_EQ(new_vault_argon2id_params(), (Argon2idParams{3, 131072, 4}));
  EXPECT_EQ(minimum_slot_argon2id_params(), (Argon2idParams{3, 131072, 1}));
  EXPECT_EQ(test_seams::minimum_slot_argon2id_params(), (Argon2idParams{3, 131072, 1}));
}

}  // namespace
}  // namespace korvala
