// Shared between the JSON layer's files: the tokens of the pull reader and the strict
// text lexer that makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/json_error.h"

namespace korvala::json::detail {

enum class Event : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,
  String,
  Number,
  True,
  False,
  Null,
  End,
};

struct Token {
  Event event = Event::End;
  // Key and String: the content between the quotes (still escaped when `escaped`);
  // Number: the spelling.
  std::string_view text{};
  bool escaped = false;
  std::size_t offset = 0;  // byte offset in text input
};

struct LexError {
  std::string message;
  std::size_t offset;
};

// Tokens of one JSON text with the grammar checked: commas, colons, keys as strings,
// strings strictly UTF-8 with well-formed escapes and paired surrogates, numbers by the
// JSON grammar. Nesting is tracked on the heap, so any depth is lexed.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}
  Expected<Token, LexError> next();
  // Only white space after the value.
  Expected<void, LexError> finish();
  std::string_view input() const { return in_; }

 private:
  enum class State : std::uint8_t { Value, FirstKeyOrEnd, Key, CommaOrEnd, FirstValueOrEnd, Done };

  void skip_white_space();
  Expected<Token, LexError> lex_value();
  Expected<Token, LexError> lex_string(Event event);
  Expected<Token, LexError> lex_number();
  Expected<Token, LexError> lex_literal();
  Expected<std::uint32_t, LexError> lex_hex4();
  LexError fail(std::string message) const { return {std::move(message), pos_}; }
  void after_value() { state_ = stack_.empty() ? State::Done : State::CommaOrEnd; }

  std::string_view in_;
  std::size_t pos_ = 0;
  State state_ = State::Value;
  std::vector<char> stack_;  // '{' or '['
};

// Length of the well-formed UTF-8 sequence at `s` (shortest form, no surrogates, at most
// U+10FFFF), or 0.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t available);

// Decodes the escapes of string content that the lexer has checked.
void unescape_into(std::string_view raw, std::string& out);
void unescape_into(std::string_view raw, SecretText& out);

// Whether `text` is one JSON number by the grammar.
bool is_json_number(std::string_view text);

// A failure in text input, with its 1-based line and column (column in characters).
JsonError error_at(std::string_view input, std::string message, std::size_t offset);

}  // namespace korvala::json::detail
