// Reads a decimal unsigned number the strict way: an optional "+", then ASCII digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvala {

// Absent for an empty text, a sign alone, any other character and a value that does
// not fit the type.
std::optional<std::uint64_t> parse_unsigned_u64(std::string_view text) noexcept;
std::optional<std::uint32_t> parse_unsigned_u32(std::string_view text) noexcept;

}  // namespace korvala
