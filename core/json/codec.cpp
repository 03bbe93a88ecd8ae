// Number conversions of the codecs: exact integer spellings within each width, and
// doubles that must stay finite.
#include "korvala/json/codec.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "korvala/json/record.h"

namespace korvala::json {

namespace {

bool has_fraction_or_exponent(std::string_view lexeme) {
  return lexeme.find_first_of(".eE") != std::string_view::npos;
}

// An integer-form spelling as a signed 128-bit-free pair: sign and magnitude, or nullopt
// when the magnitude exceeds 64 bits.
struct Magnitude {
  bool negative;
  std::uint64_t value;
};
std::optional<Magnitude> integer_magnitude(std::string_view lexeme) {
  Magnitude m{false, 0};
  if (!lexeme.empty() && lexeme.front() == '-') {
    m.negative = true;
    lexeme.remove_prefix(1);
  }
  const auto result = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), m.value);
  if (result.ec != std::errc() || result.ptr != lexeme.data() + lexeme.size()) return std::nullopt;
  return m;
}

// Reads an integer spelling; `min_negative` is the magnitude of the type's minimum (0 for
// unsigned types) and `max` its maximum.
Expected<Magnitude, JsonError> read_integer(Reader& reader, std::string_view expected,
                                            std::uint64_t min_negative_magnitude,
                                            std::uint64_t max) {
  KORVALA_TRY(lexeme, reader.read_number_text(expected));
  if (has_fraction_or_exponent(lexeme)) {
    return unexpected(reader.error("invalid type: number with a fraction or exponent, expected " +
                                   std::string(expected)));
  }
  const auto magnitude = integer_magnitude(lexeme);
  if (!magnitude) return unexpected(reader.invalid_value("integer out of range", expected));
  if (magnitude->negative) {
    // "-0" is not how an integer is written: the minus sign marks a negative value only.
    if (magnitude->value == 0) {
      return unexpected(reader.invalid_value("negative zero", expected));
    }
    if (min_negative_magnitude == 0) {
      return unexpected(reader.invalid_value("negative integer", expected));
    }
    if (magnitude->value > min_negative_magnitude) {
      return unexpected(reader.invalid_value("integer out of range", expected));
    }
  } else if (magnitude->value > max) {
    return unexpected(reader.invalid_value("integer out of range", expected));
  }
  return *magnitude;
}

template <class T>
T signed_value(const Magnitude& m) {
  if (!m.negative) return static_cast<T>(m.value);
  // Two's complement negation in unsigned arithmetic handles the minimum too.
  return static_cast<T>(static_cast<std::int64_t>(~m.value + 1));
}

}  // namespace

Expected<std::int32_t, JsonError> read_i32(Reader& reader, std::string_view expected) {
  KORVALA_TRY(m, read_integer(reader, expected, 2147483648ULL, 2147483647ULL));
  return signed_value<std::int32_t>(m);
}

Expected<std::int64_t, JsonError> read_i64(Reader& reader, std::string_view expected) {
  KORVALA_TRY(m, read_integer(reader, expected, 9223372036854775808ULL, 9223372036854775807ULL));
  return signed_value<std::int64_t>(m);
}

Expected<std::uint32_t, JsonError> read_u32(Reader& reader, std::string_view expected) {
  KORVALA_TRY(m, read_integer(reader, expected, 0, 4294967295ULL));
  return static_cast<std::uint32_t>(m.value);
}

Expected<std::uint64_t, JsonError> read_u64(Reader& reader, std::string_view expected) {
  KORVALA_TRY(m, read_integer(reader, expected, 0, std::numeric_limits<std::uint64_t>::max()));
  return m.value;
}

std::optional<double> number_text_to_double(std::string_view lexeme) {
  double value = 0;
  const auto result = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (result.ec == std::errc() && result.ptr == lexeme.data() + lexeme.size()) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  if (result.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range is either too large (refused: no infinity may enter a record) or too
  // small for a double, which reads as zero. The decimal exponent of the first significant
  // digit tells which.
  const bool negative = lexeme.front() == '-';
  const std::size_t e = lexeme.find_first_of("eE");
  const std::string_view mantissa =
      lexeme.substr(negative ? 1 : 0,
                    e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = lexeme.substr(e + 1);
    bool exponent_negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      exponent_negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // A huge exponent saturates; its sign is all that matters then.
    for (char c : digits) {
      if (exponent < 100000000) exponent = exponent * 10 + (c - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  long long first_significant = 0;  // power of ten of the first non-zero digit
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const long long position = static_cast<long long>(i);
    first_significant = i < integer_digits ? static_cast<long long>(integer_digits) - 1 - position
                                           : static_cast<long long>(integer_digits) - position;
    found = true;
    break;
  }
  if (!found) return negative ? -0.0 : 0.0;
  if (first_significant + exponent < 0) return negative ? -0.0 : 0.0;
  return std::nullopt;
}

Expected<double, JsonError> read_f64(Reader& reader, std::string_view expected) {
  KORVALA_TRY(lexeme, reader.read_number_text(expected));
  const auto value = number_text_to_double(lexeme);
  if (!value) return unexpected(reader.invalid_value("number out of range", expected));
  return *value;
}

namespace detail {

std::string array_expectation(std::string_view expecting, std::size_t field_count) {
  std::string text(expecting);
  text += " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
  return text;
}

}  // namespace detail

}  // namespace korvala::json
