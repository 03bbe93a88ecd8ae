// Reads a decimal unsigned number the strict way: an optional "+", then ASCII digits only.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace korvala {

namespace detail {
std::optional<std::uint64_t> parse_unsigned_up_to(std::string_view text,
                                                  std::uint64_t max) noexcept;
}

// Absent for an empty text, a sign alone, any other character (white space included)
// and a value that does not fit T: parse_unsigned<std::uint32_t>("+42") is 42.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) noexcept {
  const auto value = detail::parse_unsigned_up_to(text, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace korvala
