// Helpers shared by the crypto tests: hex text of byte strings, and a guard that puts the
// random source back to the operating system's when a test ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/test_seams.h"

namespace korvala::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct RandomSourceGuard {
  explicit RandomSourceGuard(test_seams::RandomSource source) {
    test_seams::set_random_source(std::move(source));
  }
  ~RandomSourceGuard() { test_seams::set_random_source(nullptr); }
  RandomSourceGuard(const RandomSourceGuard&) = delete;
  RandomSourceGuard& operator=(const RandomSourceGuard&) = delete;
};

inline test_seams::RandomSource failing_random_source() {
  return [](std::uint8_t*, std::size_t) { return false; };
}

}  // namespace korvala::testing
