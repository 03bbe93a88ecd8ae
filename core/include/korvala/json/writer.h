// A streaming JSON writer, compact or indented by two spaces, into a plain string or into
// a wiping buffer for secret JSON. It writes keys in the order it is given them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"

namespace korvala::json {

class Value;

class Writer {
 public:
  enum class Style : std::uint8_t {
    Compact,   // no white space between tokens
    Indented,  // every member and element on its own line, two spaces per level, ": "
  };

  explicit Writer(std::string& out, Style style = Style::Compact);
  explicit Writer(SecretText& out, Style style = Style::Compact);
  explicit Writer(SecureBytes& out, Style style = Style::Compact);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Style style() const noexcept { return style_; }

  // Misuse (a key outside an object, a value where a key belongs, unbalanced ends) is a
  // programming fault and ends the program.
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // Escapes only the quotation mark, the reverse solidus and U+0000 to U+001F and writes
  // every other character as itself; a byte that starts no valid UTF-8 sequence is written
  // as U+FFFD, so the output always reads back.
  void string(std::string_view text);
  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  // Shortest decimal that reads back as the same double; a non-finite value is written
  // as null.
  void number(double d);
  // A number exactly as spelled in a parsed value.
  void number_text(std::string_view lexeme);

  // Whether one complete top-level value has been written.
  bool complete() const noexcept { return levels_.empty() && wrote_root_; }

 private:
  // A plain string is appended to directly: the list of a large vault is tens of
  // megabytes written a few bytes at a time.
  void append(std::string_view bytes) {
    if (plain_ != nullptr) {
      plain_->append(bytes.data(), bytes.size());
    } else {
      sink_.append(sink_.target, bytes.data(), bytes.size());
    }
  }
  void before_value();
  void write_escaped(std::string_view text);
  void newline_and_indent(std::size_t level);

  struct Sink {
    void* target;
    void (*append)(void* target, const char* data, std::size_t size);
  };
  enum class Level : std::uint8_t { EmptyObject, Object, AfterKey, EmptyArray, Array };

  Sink sink_;
  std::string* plain_ = nullptr;
  Style style_;
  std::vector<Level> levels_;
  bool wrote_root_ = false;
};

// Writes a parsed value, its members in their stored order (iterative: any depth).
void write_value(Writer& writer, const Value& value);

// Shortest text of a double that reads back as the same double ("1.5", "1e+300"), the
// form Writer::number uses for finite values.
std::string format_double(double d);

}  // namespace korvala::json
