// Reading RFC 3339 date-time text into milliseconds since 1970 (timestamps given as
// JSON strings).
#include <cstdint>
#include <string>
#include <string_view>

#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_summary.h"

namespace korvala {
namespace {

// Parses a date-time by fixed character positions, then an optional fraction and a required zone,
// and combines them into UTC milliseconds. Checks run in a set order and the first failure decides
// the reason reported, so moving one can change the error text.
constexpr char32_t minus_sign = 0x2212;

Unexpected<std::string> fail(std::string_view reason) {
  std::string message(invalid_timestamp_text_prefix);
  message.append(reason);
  return unexpected(std::move(message));
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must already be known to lie in 1 to 12, as it indexes the table.
int days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
  // 1969: era 4, year of era 369, day of year 306, day of era 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 falls in
  // era -1 as year 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

Expected<double, std::string> parse_timestamp_text(std::string_view text) {
  // Positions count characters, and U+2212 takes three bytes.
  std::u32string chars;
  for (char32_t c : unicode::CodePoints(text)) chars.push_back(c);
  // Nineteen characters reach through the seconds, so the fixed reads up to index 18 stay in
  // bounds.
  if (chars.size() < 19) return fail("too short");

  const auto number = [&](std::size_t at, std::size_t digits, std::int64_t& out) {
    out = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (!is_digit(chars[i])) return false;
      out = out * 10 + (chars[i] - U'0');
    }
    return true;
  };

  std::int64_t year = 0, month = 0, day = 0;
  if (!number(0, 4, year) || chars[4] != U'-' || !number(5, 2, month) || chars[7] != U'-' ||
      !number(8, 2, day)) {
    return fail("invalid character");
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return fail("out of range");
  }
  if (chars[10] != U'T' && chars[10] != U't' && chars[10] != U' ') {
    return fail("invalid character");
  }
  std::int64_t hour = 0, minute = 0, second = 0;
  if (!number(11, 2, hour) || chars[13] != U':' || !number(14, 2, minute) || chars[16] != U':' ||
      !number(17, 2, second)) {
    return fail("invalid character");
  }

  std::size_t at = 19;
  std::int64_t nanoseconds = 0;
  if (at < chars.size() && chars[at] == U'.') {
    ++at;
    if (at >= chars.size()) return fail("too short");
    if (!is_digit(chars[at])) return fail("invalid character");
    std::size_t digits = 0;
    while (at < chars.size() && is_digit(chars[at])) {
      // Digits past the ninth are consumed but ignored. Shorter fractions are padded below: ".5"
      // becomes 500000000 ns, or 500 ms.
      if (digits < 9) nanoseconds = nanoseconds * 10 + (chars[at] - U'0');
      ++digits;
      ++at;
    }
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  if (hour > 23 || minute > 59 || second > 60) return fail("out of range");

  if (at >= chars.size()) return fail("too short");
  std::int64_t offset_minutes = 0;
  const char32_t zone = chars[at];
  if (zone == U'Z' || zone == U'z') {
    ++at;
  } else if (zone == U'+' || zone == U'-' || zone == minus_sign) {
    ++at;
    std::int64_t offset_hour = 0, offset_minute = 0;
    // All five characters of hh:mm are checked first, which is why the results of number() can be
    // ignored afterwards.
    for (std::size_t i = 0; i < 5; ++i) {
      if (at + i >= chars.size()) return fail("too short");
      const char32_t c = chars[at + i];
      if (i == 2 ? c != U':' : !is_digit(c)) return fail("invalid character");
    }
    number(at, 2, offset_hour);
    number(at + 3, 2, offset_minute);
    at += 5;
    if (offset_minute > 59 || offset_hour > 23) return fail("out of range");
    offset_minutes = offset_hour * 60 + offset_minute;
    if (zone != U'+') offset_minutes = -offset_minutes;
  } else {
    return fail("invalid character");
  }
  if (at != chars.size()) return fail("trailing input");

  // Second 60 (a leap second) is counted as the first second of the next minute.
  const std::int64_t second_of_day = hour * 3600 + minute * 60 + second;
  // The offset is subtracted to get UTC: 1970-01-01T01:00:00+01:00 gives 3600000 - 60 * 60000 = 0.
  // Fractions below a millisecond are cut off, not rounded.
  const std::int64_t millis = days_from_civil(year, month, day) * 86400000 + second_of_day * 1000 +
                              nanoseconds / 1000000 - offset_minutes * 60000;
  // Four-digit years keep the count far below 2^53, so the double holds it exactly.
  return static_cast<double>(millis);
}

}  // namespace korvala
