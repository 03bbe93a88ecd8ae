// Tests of the exact byte layouts of the associated data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "korvala/crypto/sealing.h"

namespace korvala {
namespace {

using testing::to_hex;

// Pins the associated data byte for byte by joining the expected hex from a label, the raw ids and
// a trailing number. The ids come in the order vault, record, attachment, as far as the kind of
// data uses them. A change to any of these layouts would keep values sealed under the old one from
// opening.
constexpr UuidBytes vault_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr UuidBytes record_id = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x47, 0x08,
                                 0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
constexpr UuidBytes attachment_id = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x46, 0x87,
                                     0x98, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

std::string ascii_hex(std::string_view text) { return to_hex(label_bytes(text)); }

TEST(AssociatedData, HasTheFixedLayouts) {
  // The ids are spelled out again as text, so the expected value does not depend on the arrays
  // passed to the functions.
  const std::string vault = "00112233445546778899aabbccddeeff";
  const std::string record = "0102030405064708890a0b0c0d0e0f10";
  const std::string attachment = "f0e1d2c3b4a5468798695a4b3c2d1e0f";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> aad;
    std::size_t length;
    std::string hex;
  };
  // Lengths are label + ids + number: 12 + 16 + 1 = 29 for a slot, 11 + 32 + 8 = 51 for a summary
  // or secret, 11 + 48 + 4 = 63 for a chunk. Numbers are little-endian, so 0x0A0B0C0D becomes
  // 0d0c0b0a.
  const std::vector<Case> cases = {
      {"slot 1", slot_aad(vault_id, 1), 29, ascii_hex("korvala-slot") + vault + "01"},
      {"slot index keeps its low 8 bits", slot_aad(vault_id, 0x1ff), 29,
       ascii_hex("korvala-slot") + vault + "ff"},
      {"summary", summary_aad(vault_id, record_id, 0x0102030405060708), 51,
       ascii_hex("korvala-sum") + vault + record + "0807060504030201"},
      {"secret", secret_aad(vault_id, record_id, 3), 51,
       ascii_hex("korvala-sec") + vault + record + "0300000000000000"},
      {"chunk", attachment_chunk_aad(vault_id, record_id, attachment_id, 0x0A0B0C0D), 63,
       ascii_hex("korvala-att") + vault + record + attachment + "0d0c0b0a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.aad.size(), c.length) << c.name;
    EXPECT_EQ(to_hex(c.aad), c.hex) << c.name;
  }
}

}  // namespace
}  // namespace korvala
