// A strict pull reader over JSON text (or bytes) or over a parsed value, with the same
// rules for both: records read through it behave alike whatever their input was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/json_error.h"
#include "korvala/json/value.h"

namespace korvala::json {

// Arrays and objects nested this deep fail when they are read; skipped values have no
// limit.
inline constexpr std::size_t kMaxReadDepth = 128;

class Reader {
 public:
  // The input is not copied and must outlive the reader. Text and bytes are read alike:
  // strings must be valid UTF-8, everything else ASCII.
  static Reader from_text(std::string_view text);
  static Reader from_text(const char* text) { return from_text(std::string_view(text)); }
  static Reader from_text(std::string&&) = delete;  // would dangle
  static Reader from_bytes(std::span<const std::uint8_t> bytes);
  static Reader from_value(const Value& value);
  static Reader from_value(Value&&) = delete;  // would dangle

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The kind of the next value, which is not consumed. Calls that read a value may only
  // come where a value stands (at the start, after a key, after next_element() == true);
  // calling them elsewhere is a programming fault and ends the program.
  Expected<ValueKind, JsonError> peek();

  // Objects: begin_object(), then next_key() until it gives nullopt (which consumes the
  // closing brace); after each key read or skip exactly one value. The key view is valid
  // until the next call on the reader.
  Expected<void, JsonError> begin_object();
  Expected<std::optional<std::string_view>, JsonError> next_key();

  // Arrays: begin_array(), then next_element() until it gives false (which consumes the
  // closing bracket); after each true read or skip exactly one value.
  Expected<void, JsonError> begin_array();
  Expected<bool, JsonError> next_element();

  // Each typed read fails with "invalid type: <kind>, expected <expected>" when the next
  // value is of another kind. Strings are decoded straight into the caller's buffer.
  Expected<void, JsonError> read_string(std::string& out, std::string_view expected = "a string");
  Expected<void, JsonError> read_string(SecretText& out, std::string_view expected = "a string");
  // The number's spelling (valid JSON grammar); valid until the next call on the reader.
  Expected<std::string_view, JsonError> read_number_text(std::string_view expected = "a number");
  Expected<bool, JsonError> read_bool(std::string_view expected = "a boolean");
  Expected<void, JsonError> read_null(std::string_view expected = "null");

  // Passes over one whole value of any depth, checking only its syntax (iterative).
  Expected<void, JsonError> skip_value();

  // After the outermost value: only white space may follow.
  Expected<void, JsonError> finish();

  // Failures at the reader's current position, in the layer's wording.
  JsonError error(std::string_view message) const;
  JsonError invalid_type(ValueKind found, std::string_view expected) const;
  JsonError invalid_value(std::string_view what, std::string_view expected) const;
  JsonError invalid_length(std::size_t length, std::string_view expected) const;
  JsonError missing_field(std::string_view name) const;
  JsonError duplicate_field(std::string_view name) const;
  // "unknown variant `name`, expected one of `a`, `b`, ..."
  JsonError unknown_variant(std::string_view name, std::span<const std::string_view> known) const;

  class Source;  // implementation detail

 private:
  explicit Reader(std::unique_ptr<Source> source);
  std::unique_ptr<Source> source_;
  std::size_t depth_ = 0;
  std::string key_buffer_;  // a key that held escapes, decoded
};

// Reads (does not skip) one value into a parsed value, under the depth limit.
Expected<Value, JsonError> read_value(Reader& reader);

}  // namespace korvala::json
