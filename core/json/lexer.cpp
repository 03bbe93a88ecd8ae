// The strict JSON text lexer: every string is checked whole (UTF-8, escapes, surrogate
// pairs, no raw control characters) whether it is later read or skipped.
#include <string>

#include "json_internal.h"
#include "korvala/unicode/unicode.h"

namespace korvala::json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-hex character, which lex_hex4 turns into an "invalid escape" error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks neither bounds nor digits: the four characters must already have passed lex_hex4, since a
// -1 would wrap to a huge unsigned value here. "00e9" gives 14 * 16 + 9 = 233.
std::uint32_t hex4_at(std::string_view raw, std::size_t i) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k)
    v = v * 16 + static_cast<std::uint32_t>(hex_value(raw[i + k]));
  return v;
}

// Copies the text between escapes in whole runs and appends to `out` without clearing it. It has
// no error path, so `raw` must be string content that lex_string accepted.
template <class Out>
void unescape(std::string_view raw, Out& out) {
  std::size_t run = 0;  // start of the pending unescaped run
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '\\') {
      ++i;
      continue;
    }
    out.append(raw.substr(run, i - run));
    // In bounds because lex_string never accepts content that ends in a lone backslash.
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp = hex4_at(raw, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const std::uint32_t low = hex4_at(raw, i + 2);
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        unicode::append_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(e);
        break;
    }
    run = i;
  }
  // When the content ends in an escape, `run` equals the size and substr yields an empty view.
  out.append(raw.substr(run));
}

}  // namespace

// Reads s[0] unconditionally, so at least one byte must be available. ASCII also yields 0, which
// is why lex_string handles bytes below 0x80 before calling.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t available) {
  const unsigned char b0 = s[0];
  auto continuation = [&](std::size_t i) { return i < available && (s[i] & 0xC0) == 0x80; };
  // Starts at 0xC2 because 0xC0 and 0xC1 could lead only overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (available < 2) return 0;
    const unsigned char b1 = s[1];
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // UTF-16 surrogate
    return continuation(1) && continuation(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (available < 2) return 0;
    const unsigned char b1 = s[1];
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
    return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void unescape_into(std::string_view raw, std::string& out) { unescape(raw, out); }
void unescape_into(std::string_view raw, SecretText& out) { unescape(raw, out); }

void Lexer::skip_white_space() {
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Returns one token per call, with `state_` holding what the grammar allows next. The loop goes
// round again only after a comma, which produces no token itself.
Expected<Token, LexError> Lexer::next() {
  for (;;) {
    skip_white_space();
    const bool at_end = pos_ >= in_.size();
    const char c = at_end ? '\0' : in_[pos_];
    switch (state_) {
      case State::Done:
        // Repeats on further calls and does not look at what follows the value; finish() does
        // that.
        return Token{Event::End, {}, false, pos_};
      case State::Value:
        return lex_value();
      case State::FirstValueOrEnd:
        if (!at_end && c == ']') {
          // The pop must come before after_value(), which looks at the stack to choose between
          // Done and the enclosing container's CommaOrEnd.
          stack_.pop_back();
          after_value();
          return Token{Event::EndArray, {}, false, pos_++};
        }
        return lex_value();
      case State::FirstKeyOrEnd:
        if (!at_end && c == '}') {
          stack_.pop_back();
          after_value();
          return Token{Event::EndObject, {}, false, pos_++};
        }
        // A closing brace is accepted here but not in Key, so {} passes while {"a":1,} fails with
        // "key must be a string".
        [[fallthrough]];
      case State::Key: {
        if (at_end) return unexpected(fail("EOF while parsing an object"));
        if (c != '"') return unexpected(fail("key must be a string"));
        KORVALA_TRY(key, lex_string(Event::Key));
        skip_white_space();
        if (pos_ >= in_.size()) return unexpected(fail("EOF while parsing an object"));
        if (in_[pos_] != ':') return unexpected(fail("expected `:`"));
        ++pos_;
        state_ = State::Value;
        return key;
      }
      case State::CommaOrEnd: {
        // The stack cannot be empty here: after_value() sets this state only while a container is
        // open.
        const bool in_object = stack_.back() == '{';
        if (at_end) {
          return unexpected(
              fail(in_object ? "EOF while parsing an object" : "EOF while parsing a list"));
        }
        if (c == ',') {
          ++pos_;
          // Goes to Value rather than FirstValueOrEnd, so the bracket in [1,] is refused with
          // "expected value".
          state_ = in_object ? State::Key : State::Value;
          continue;
        }
        if (in_object && c == '}') {
          stack_.pop_back();
          after_value();
          return Token{Event::EndObject, {}, false, pos_++};
        }
        if (!in_object && c == ']') {
          stack_.pop_back();
          after_value();
          return Token{Event::EndArray, {}, false, pos_++};
        }
        return unexpected(fail(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
    }
  }
}

// Succeeds only once the tokens of the whole value have been drawn through next(); before that the
// state is not Done and it fails.
Expected<void, LexError> Lexer::finish() {
  skip_white_space();
  if (state_ != State::Done) return unexpected(fail("EOF while parsing a value"));
  if (pos_ < in_.size()) return unexpected(fail("trailing characters"));
  return {};
}

Expected<Token, LexError> Lexer::lex_value() {
  if (pos_ >= in_.size()) return unexpected(fail("EOF while parsing a value"));
  const char c = in_[pos_];
  switch (c) {
    case '{':
      // Opening a container does not call after_value(); that waits for the matching close, when
      // the container counts as a finished value of its parent.
      stack_.push_back('{');
      state_ = State::FirstKeyOrEnd;
      return Token{Event::BeginObject, {}, false, pos_++};
    case '[':
      stack_.push_back('[');
      state_ = State::FirstValueOrEnd;
      return Token{Event::BeginArray, {}, false, pos_++};
    case '"': {
      KORVALA_TRY(token, lex_string(Event::String));
      after_value();
      return token;
    }
    case 't':
    case 'f':
    case 'n': {
      KORVALA_TRY(token, lex_literal());
      after_value();
      return token;
    }
    default:
      if (c == '-' || is_digit(c)) {
        KORVALA_TRY(token, lex_number());
        after_value();
        return token;
      }
      return unexpected(fail("expected value"));
  }
}

Expected<std::uint32_t, LexError> Lexer::lex_hex4() {
  if (pos_ + 4 > in_.size()) {
    // Moves to the end so that the error's offset is where the input ran out.
    pos_ = in_.size();
    return unexpected(fail("EOF while parsing a string"));
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(in_[pos_]);
    // `pos_` still stands on the bad digit, so the error points at it.
    if (h < 0) return unexpected(fail("invalid escape"));
    v = v * 16 + static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return v;
}

// Expects `pos_` on the opening quote. The token's text is a view into the input with escapes left
// in place, so the input must outlive it; its offset is that of the opening quote.
Expected<Token, LexError> Lexer::lex_string(Event event) {
  const std::size_t open = pos_;
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
  for (;;) {
    if (pos_ >= in_.size()) return unexpected(fail("EOF while parsing a string"));
    const unsigned char c = bytes[pos_];
    if (c == '"') {
      Token token{event, in_.substr(start, pos_ - start), escaped, open};
      ++pos_;
      return token;
    }
    if (c < 0x20) return unexpected(fail("control character (\\u0000-\\u001F) found in a string"));
    if (c < 0x80 && c != '\\') {
      ++pos_;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(bytes + pos_, in_.size() - pos_);
      if (n == 0) return unexpected(fail("invalid UTF-8 in a string"));
      pos_ += n;
      continue;
    }
    // Only a backslash gets this far.
    escaped = true;
    ++pos_;
    if (pos_ >= in_.size()) return unexpected(fail("EOF while parsing a string"));
    const char e = in_[pos_];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
        e == 't') {
      ++pos_;
      continue;
    }
    if (e != 'u') return unexpected(fail("invalid escape"));
    ++pos_;
    KORVALA_TRY(cp, lex_hex4());
    // A trailing half is valid only right after a leading one, and that case is consumed below, so
    // one met here stands alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return unexpected(fail("lone trailing surrogate in hex escape"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 2 > in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
        return unexpected(fail("lone leading surrogate in hex escape"));
      }
      pos_ += 2;
      KORVALA_TRY(low, lex_hex4());
      if (low < 0xDC00 || low > 0xDFFF) {
        return unexpected(fail("lone leading surrogate in hex escape"));
      }
    }
  }
}

Expected<Token, LexError> Lexer::lex_number() {
  const std::size_t start = pos_;
  // Reports whether at least one digit was consumed, which rejects "-", "1." and "1e".
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (in_[pos_] == '-') ++pos_;
  if (pos_ >= in_.size()) return unexpected(fail("EOF while parsing a value"));
  // A leading zero ends the integer part, so "012" yields the number 0 and the leftover "12" is
  // refused by the next step, as a missing comma or as trailing characters.
  if (in_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return unexpected(fail("invalid number"));
  }
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    if (!digits()) return unexpected(fail("invalid number"));
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!digits()) return unexpected(fail("invalid number"));
  }
  // Keeps the spelling without converting it, so 1e999 passes here and its range is left to the
  // number conversions.
  return Token{Event::Number, in_.substr(start, pos_ - start), false, start};
}

Expected<Token, LexError> Lexer::lex_literal() {
  const std::size_t start = pos_;
  const std::string_view rest = in_.substr(pos_);
  // Matches a prefix only: "truex" gives True and leaves "x" for next() or finish() to refuse.
  if (rest.starts_with("true")) {
    pos_ += 4;
    return Token{Event::True, {}, false, start};
  }
  if (rest.starts_with("false")) {
    pos_ += 5;
    return Token{Event::False, {}, false, start};
  }
  if (rest.starts_with("null")) {
    pos_ += 4;
    return Token{Event::Null, {}, false, start};
  }
  return unexpected(fail("expected value"));
}

bool is_json_number(std::string_view text) {
  // These end checks refuse " 1" and "1 ", since the lexer would skip the white space; a JSON
  // number always ends in a digit.
  if (text.empty() || !is_digit(text.back())) return false;
  if (text.front() != '-' && !is_digit(text.front())) return false;
  Lexer lexer(text);
  auto token = lexer.next();
  return token && token->event == Event::Number && lexer.finish().has_value();
}

JsonError error_at(std::string_view input, std::string message, std::size_t offset) {
  if (offset > input.size()) offset = input.size();
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes are not counted, so a two-byte character advances the column
      // once.
      ++column;
    }
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return JsonError{std::move(message), line, column};
}

}  // namespace korvala::json::detail
