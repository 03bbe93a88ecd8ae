// A parsed JSON value for the whole program (command arguments, held-back members).
// Numbers keep their spelling, strings live in wiping memory, and nesting of any depth
// is built, copied and destroyed without recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/json_error.h"

namespace korvala::json {

enum class ValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array", "object": the words of error messages.
std::string_view value_kind_name(ValueKind kind) noexcept;

class Value {
 public:
  Value() noexcept = default;  // null
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  // Copies are deep and may carry secrets: ask for one with clone().
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t n);
  static Value unsigned_integer(std::uint64_t n);
  // Shortest text that reads back as the same double; a non-finite value becomes null.
  static Value number(double d);
  // A number as spelled; the spelling must be a JSON number (checked: ends the program
  // otherwise, so callers pass only lexemes that came from a reader or a formatter).
  static Value number_text(std::string_view lexeme);
  static Value string(std::string_view text);
  static Value string(const char* text) { return string(std::string_view(text)); }
  static Value string(SecretText text);
  static Value array();
  static Value object();

  ValueKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == ValueKind::Null; }
  bool is_object() const noexcept { return kind_ == ValueKind::Object; }
  bool is_array() const noexcept { return kind_ == ValueKind::Array; }

  // Each accessor checks the kind and ends the program on a mismatch.
  bool as_bool() const;
  std::string_view as_number_text() const;
  std::string_view as_string() const;
  const SecretText& as_secret_text() const;

  // Arrays and objects: elements, or member values in document order.
  std::size_t size() const noexcept { return items_.size(); }
  const Value& at(std::size_t index) const;
  Value& at(std::size_t index);
  // Objects only: the key of member `index`.
  std::string_view key_at(std::size_t index) const;
  // Objects only: the member's value, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Arrays only.
  void push_back(Value element);
  // Objects only. A key that is already there is refused (returns false, nothing changes).
  bool insert(std::string key, Value value);

  Value clone() const;

 private:
  friend Expected<Value, JsonError> parse_value(std::string_view text);
  void release_children() noexcept;

  ValueKind kind_ = ValueKind::Null;
  bool bool_ = false;
  SecretText text_;                // string payload or number spelling
  std::vector<std::string> keys_;  // objects: one key per item
  std::vector<Value> items_;       // array elements or object member values
};

// Reads one JSON text into a value: strict grammar, strict UTF-8 and surrogate checks,
// a repeated key in any object fails, only white space may follow. There is no depth
// limit here; readers that take the value apply theirs when they read it.
Expected<Value, JsonError> parse_value(std::string_view text);

}  // namespace korvala::json
