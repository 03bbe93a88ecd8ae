// Where random bytes come from: the operating system, or a source a test installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvala::crypto_detail {

// Fills the whole buffer from the OS generator; false when it cannot.
bool os_random_fill(std::uint8_t* out, std::size_t count) noexcept;

// The test source when one is installed, the OS generator otherwise.
bool fill_random(std::uint8_t* out, std::size_t count);

}  // namespace korvala::crypto_detail
