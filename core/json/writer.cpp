// The streaming JSON writer and the shortest round-trip number text.
#include "korvala/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "json_internal.h"
#include "korvala/invariant.h"
#include "korvala/json/value.h"

namespace korvala::json {

namespace {

// Builds JSON text by appending to a caller-owned buffer through a function pointer, so one set of
// Writer methods serves plain strings and both secret buffers. Each value first passes
// before_value, which looks at the innermost entry of levels_ to place commas and line breaks; key
// and the begin and end methods move that state on. Calls out of order end in check or
// invariant_failure. write_value drives the same methods from a Value tree.
void append_to_string(void* target, const char* data, std::size_t size) {
  static_cast<std::string*>(target)->append(data, size);
}
void append_to_secret_text(void* target, const char* data, std::size_t size) {
  static_cast<SecretText*>(target)->append(std::string_view(data, size));
}
void append_to_secure_bytes(void* target, const char* data, std::size_t size) {
  auto* bytes = static_cast<SecureBytes*>(target);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
}

constexpr char kHex[] = "0123456789abcdef";

// Whether any of eight bytes is at least 0x80, below 0x20, '"' or '\\'. A byte's top bit
// after subtracting is set only for the bytes below the subtrahend, as long as no byte
// of the word has its own top bit set (which is checked first).
bool needs_look(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t tops = ones * 0x80;
  if (word & tops) return true;
  // Non-zero exactly when some byte of w is zero. XOR with a repeated character turns a matching
  // byte into zero, so a quote shows up as 0x22 ^ 0x22 = 0.
  const auto has_zero = [](std::uint64_t w) { return ((w - ones) & ~w & tops) != 0; };
  // For example 0x0A - 0x20 leaves 0xEA, top bit set, while 0x41 - 0x20 leaves 0x21. A borrow can
  // disturb the next byte, but only out of a byte that already matched, so the yes-or-no answer
  // holds.
  return ((word - ones * 0x20) & tops) != 0 || has_zero(word ^ (ones * '"')) ||
         has_zero(word ^ (ones * '\\'));
}

}  // namespace

// The sink keeps the address of `out`, so the buffer must outlive the writer. The append function
// must match the buffer's type, because the target is passed as void*.
Writer::Writer(std::string& out, Style style)
    : sink_{&out, &append_to_string}, plain_(&out), style_(style) {}
Writer::Writer(SecretText& out, Style style) : sink_{&out, &append_to_secret_text}, style_(style) {}
Writer::Writer(SecureBytes& out, Style style)
    : sink_{&out, &append_to_secure_bytes}, style_(style) {}

void Writer::newline_and_indent(std::size_t level) {
  if (style_ != Style::Indented) return;
  append("\n");
  static constexpr std::string_view kSpaces = "                                ";
  std::size_t spaces = level * 2;
  while (spaces > 0) {
    const std::size_t n = spaces < kSpaces.size() ? spaces : kSpaces.size();
    append(kSpaces.substr(0, n));
    spaces -= n;
  }
}

void Writer::before_value() {
  // No open container means this is the root value; wrote_root_ then limits the writer to one
  // document.
  if (levels_.empty()) {
    check(!wrote_root_, "json writer: a second top-level value");
    wrote_root_ = true;
    return;
  }
  Level& top = levels_.back();
  switch (top) {
    case Level::EmptyArray:
      top = Level::Array;
      newline_and_indent(levels_.size());
      return;
    case Level::Array:
      append(",");
      newline_and_indent(levels_.size());
      return;
    // key has already written the comma, line break and colon. Going back to Object makes the next
    // key start with a comma.
    case Level::AfterKey:
      top = Level::Object;
      return;
    case Level::EmptyObject:
    case Level::Object:
      invariant_failure("json writer: a value where a key belongs");
  }
}

void Writer::begin_object() {
  before_value();
  append("{");
  // Pushed only after before_value, which has to update the parent's level, not this new one.
  levels_.push_back(Level::EmptyObject);
}

void Writer::key(std::string_view name) {
  check(!levels_.empty(), "json writer: a key outside an object");
  Level& top = levels_.back();
  check(top == Level::EmptyObject || top == Level::Object, "json writer: a key out of place");
  if (top == Level::Object) append(",");
  // AfterKey admits one value and makes both a second key and end_object fail until it is written.
  // Repeated names are not detected.
  top = Level::AfterKey;
  newline_and_indent(levels_.size());
  write_escaped(name);
  append(style_ == Style::Indented ? ": " : ":");
}

void Writer::end_object() {
  check(!levels_.empty(), "json writer: unbalanced end_object");
  const Level top = levels_.back();
  check(top == Level::EmptyObject || top == Level::Object, "json writer: end_object out of place");
  // Popped first so the closing brace lines up with the parent's level. An empty object gets no
  // line break and stays {}.
  levels_.pop_back();
  if (top == Level::Object) newline_and_indent(levels_.size());
  append("}");
}

void Writer::begin_array() {
  before_value();
  append("[");
  levels_.push_back(Level::EmptyArray);
}

void Writer::end_array() {
  check(!levels_.empty(), "json writer: unbalanced end_array");
  const Level top = levels_.back();
  check(top == Level::EmptyArray || top == Level::Array, "json writer: end_array out of place");
  levels_.pop_back();
  if (top == Level::Array) newline_and_indent(levels_.size());
  append("]");
}

void Writer::string(std::string_view text) {
  before_value();
  write_escaped(text);
}

void Writer::write_escaped(std::string_view text) {
  append("\"");
  // Start of the text not yet copied; unescaped stretches go out in one append. For a"b the quote
  // at index 1 flushes a, sets run to 2 and writes the escape, and the final append adds b.
  std::size_t run = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most text is plain ASCII: eight bytes at a time while none needs a look.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      // i stays at the start of this word, so the code below examines its bytes one at a time.
      if (needs_look(word)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = bytes[i];
    if (c >= 0x80) {
      // Text that is not UTF-8 would make the whole document unreadable; each byte that
      // starts no valid sequence is written as U+FFFD instead.
      const std::size_t n = detail::utf8_sequence_length(bytes + i, text.size() - i);
      if (n > 0) {
        // The sequence stays in the pending run; the loop's own ++i steps over its last byte.
        i += n - 1;
        continue;
      }
      append(text.substr(run, i - run));
      // Skips a single byte, so a sequence cut short after E2 82 gives two replacement characters.
      run = i + 1;
      append("\xEF\xBF\xBD");
      continue;
    }
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        append("\\\"");
        break;
      case '\\':
        append("\\\\");
        break;
      case '\b':
        append("\\b");
        break;
      case '\f':
        append("\\f");
        break;
      case '\n':
        append("\\n");
        break;
      case '\r':
        append("\\r");
        break;
      case '\t':
        append("\\t");
        break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        append(std::string_view(escape, 6));
      }
    }
  }
  append(text.substr(run));
  append("\"");
}

void Writer::null() {
  before_value();
  append("null");
}

void Writer::boolean(bool b) {
  before_value();
  append(b ? "true" : "false");
}

void Writer::integer(std::int64_t n) {
  before_value();
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void Writer::number(double d) {
  if (!std::isfinite(d)) {
    // JSON has no spelling for infinity or NaN. null calls before_value itself, so it must not
    // have run already.
    null();
    return;
  }
  before_value();
  append(format_double(d));
}

// Written as given, which keeps the number's spelling; the caller must pass a valid JSON number.
void Writer::number_text(std::string_view lexeme) {
  before_value();
  append(lexeme);
}

std::string format_double(double d) {
  char buffer[32];
  // Without a format argument to_chars gives the shortest text that reads back as the same double:
  // 0.1 gives 0.1 and 1.0 gives 1.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  check(result.ec == std::errc(), "json writer: number formatting failed");
  return std::string(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// Walks the tree with its own stack instead of recursion, so deep nesting uses heap memory and not
// the call stack. A non-null `next` is the value to write; null means carry on with the innermost
// open container.
void write_value(Writer& writer, const Value& value) {
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  std::vector<Frame> stack;
  const Value* next = &value;
  for (;;) {
    if (next != nullptr) {
      switch (next->kind()) {
        case ValueKind::Null:
          writer.null();
          break;
        case ValueKind::Bool:
          writer.boolean(next->as_bool());
          break;
        case ValueKind::Number:
          writer.number_text(next->as_number_text());
          break;
        case ValueKind::String:
          writer.string(next->as_string());
          break;
        case ValueKind::Array:
          writer.begin_array();
          stack.push_back({next, 0});
          break;
        case ValueKind::Object:
          writer.begin_object();
          stack.push_back({next, 0});
          break;
      }
      next = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.index == top.container->size()) {
      if (top.container->is_object()) {
        writer.end_object();
      } else {
        writer.end_array();
      }
      stack.pop_back();
      continue;
    }
    if (top.container->is_object()) writer.key(top.container->key_at(top.index));
    next = &top.container->at(top.index);
    // Advanced before the child is written, since a child container's push_back may move the
    // frames and leave `top` dangling.
    ++top.index;
  }
}

}  // namespace korvala::json
