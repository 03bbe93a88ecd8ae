// The strict pull reader: a text lexer and a parsed-value walker feed one token stream,
// and the reader applies the same typed rules to both.
#include "korvala/json/reader.h"

#include <string>
#include <utility>
#include <vector>

#include "json_internal.h"
#include "korvala/invariant.h"

namespace korvala::json {

using detail::Event;
using detail::Token;

// Turns JSON text or an already parsed value into one stream of tokens, which typed read calls
// then consume. A source hands out tokens through next(); peek_token() holds one pending token and
// records its offset, and take() consumes it, so a peek must come before each take. The reader
// looks at the pending token, rejects a wrong kind while it is still unread, and otherwise takes
// it. Error messages carry the offset of the last token peeked. read_value() drives those same
// public calls to rebuild a whole value, so it inherits the reader's depth limit and type rules.
class Reader::Source {
 public:
  virtual ~Source() = default;
  virtual Expected<Token, JsonError> next() = 0;
  virtual Expected<void, JsonError> finish() = 0;
  virtual JsonError make_error(std::string message, std::size_t offset) const = 0;

  Expected<const Token*, JsonError> peek_token() {
    // A failing next() leaves has_pending_ and error_offset_ untouched, so a later peek asks the
    // source again. The returned pointer refers to the single slot, which the next peek after a
    // take overwrites.
    if (!has_pending_) {
      KORVALA_TRY(token, next());
      pending_ = token;
      has_pending_ = true;
      error_offset_ = token.offset;
    }
    return &pending_;
  }
  Token take() {
    check(has_pending_, "json reader: take without a token");
    // Only the flag is dropped. error_offset_ stays, so an error raised after the token was
    // consumed still points at it.
    has_pending_ = false;
    return pending_;
  }
  bool has_pending() const { return has_pending_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  Token pending_{};
  bool has_pending_ = false;
  std::size_t error_offset_ = 0;
};

namespace {

class TextSource final : public Reader::Source {
 public:
  explicit TextSource(std::string_view text) : lexer_(text) {}
  // Lexer errors carry a message and an offset; make_error() combines them with the input text to
  // form the JsonError that readers see.
  Expected<Token, JsonError> next() override {
    auto token = lexer_.next();
    if (!token) return unexpected(make_error(token.error().message, token.error().offset));
    return *token;
  }
  Expected<void, JsonError> finish() override {
    auto done = lexer_.finish();
    if (!done) return unexpected(make_error(done.error().message, done.error().offset));
    return {};
  }
  JsonError make_error(std::string message, std::size_t offset) const override {
    return detail::error_at(lexer_.input(), std::move(message), offset);
  }

 private:
  detail::Lexer lexer_;
};

// Walks a parsed value in document order without recursion.
class ValueSource final : public Reader::Source {
 public:
  explicit ValueSource(const Value& root) : root_(&root) {}

  // Each call yields one token and keeps its place in stack_. For {"a":1} the calls give
  // BeginObject, Key a, Number 1, EndObject and then End. Once the root is done, further calls
  // keep returning End.
  Expected<Token, JsonError> next() override {
    if (stack_.empty()) {
      if (root_done_) return Token{Event::End};
      root_done_ = true;
      return emit(*root_);
    }
    Frame& frame = stack_.back();
    const Value* container = frame.container;
    // The frame is popped when its end token is produced, not when its last child is, so an empty
    // container still yields a begin and an end.
    if (frame.index == container->size()) {
      stack_.pop_back();
      return Token{container->is_object() ? Event::EndObject : Event::EndArray};
    }
    // An object member takes two calls: the first returns the key and sets key_done, the second
    // returns the value at the same index.
    if (container->is_object() && !frame.key_done) {
      frame.key_done = true;
      return Token{Event::Key, container->key_at(frame.index)};
    }
    const Value& value = container->at(frame.index);
    // The frame must be advanced before emit(), because emit() may push onto stack_ and reallocate
    // it, which would leave the frame reference dangling.
    ++frame.index;
    frame.key_done = false;
    return emit(value);
  }
  Expected<void, JsonError> finish() override {
    check(root_done_ && stack_.empty(), "json reader: finish before the value ended");
    return {};
  }
  // A parsed value has no source text to point into, so the offset is dropped and only the message
  // is kept.
  JsonError make_error(std::string message, std::size_t) const override {
    return JsonError{std::move(message)};
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
    bool key_done;
  };

  // Scalars become a single token. A container pushes its frame here, and later next() calls walk
  // its children. Strings are stored unescaped, so their tokens never ask for unescaping.
  Token emit(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Null:
        return Token{Event::Null};
      case ValueKind::Bool:
        return Token{value.as_bool() ? Event::True : Event::False};
      case ValueKind::Number:
        return Token{Event::Number, value.as_number_text()};
      case ValueKind::String:
        return Token{Event::String, value.as_string()};
      case ValueKind::Array:
        stack_.push_back({&value, 0, false});
        return Token{Event::BeginArray};
      case ValueKind::Object:
        stack_.push_back({&value, 0, false});
        return Token{Event::BeginObject};
    }
    invariant_failure("json reader: unknown value kind");
  }

  const Value* root_;
  bool root_done_ = false;
  std::vector<Frame> stack_;
};

// Maps a token to the kind of value it starts. Key, end-of-container and End tokens start none and
// give nullopt, which callers use to detect that no value stands here.
std::optional<ValueKind> kind_of(Event event) {
  switch (event) {
    case Event::BeginObject:
      return ValueKind::Object;
    case Event::BeginArray:
      return ValueKind::Array;
    case Event::String:
      return ValueKind::String;
    case Event::Number:
      return ValueKind::Number;
    case Event::True:
    case Event::False:
      return ValueKind::Bool;
    case Event::Null:
      return ValueKind::Null;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The special members are defined here because destroying or replacing the unique_ptr needs the
// complete Source type, which is defined in this file.
Reader::Reader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::from_text(std::string_view text) {
  return Reader(std::make_unique<TextSource>(text));
}
Reader Reader::from_bytes(std::span<const std::uint8_t> bytes) {
  return from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// The source keeps a pointer to the value, not a copy, so the value must outlive the reader and
// stay unchanged while it is read.
Reader Reader::from_value(const Value& value) {
  return Reader(std::make_unique<ValueSource>(value));
}

// Consumes nothing, so repeated calls give the same kind. Calling it where a key, a container end
// or the end of input stands breaks an invariant; it is not reported as a JsonError.
Expected<ValueKind, JsonError> Reader::peek() {
  KORVALA_TRY(token, source_->peek_token());
  const auto kind = kind_of(token->event);
  check(kind.has_value(), "json reader: a value was asked for where none stands");
  return *kind;
}

Expected<void, JsonError> Reader::begin_object() {
  KORVALA_TRY(kind, peek());
  if (kind != ValueKind::Object) return unexpected(invalid_type(kind, "a map"));
  // At most kMaxReadDepth - 1 containers can be open. With a limit of 4, the third nested begin
  // passes (2 + 1 < 4) and the fourth fails (3 + 1 >= 4). Both checks run before take(), so a
  // refused container stays pending and depth_ is unchanged.
  if (depth_ + 1 >= kMaxReadDepth) return unexpected(error("recursion limit exceeded"));
  source_->take();
  ++depth_;
  return {};
}

// Returns nullopt once the object closes, and that call also consumes the end token and gives back
// the depth taken by begin_object(). After a key, the caller must read or skip its value before
// asking for the next key.
Expected<std::optional<std::string_view>, JsonError> Reader::next_key() {
  KORVALA_TRY(token, source_->peek_token());
  if (token->event == Event::EndObject) {
    source_->take();
    --depth_;
    return std::optional<std::string_view>();
  }
  check(token->event == Event::Key, "json reader: next_key() outside an object");
  const Token key = source_->take();
  // A key without escapes is returned as a view of the source's own text. An escaped one is
  // decoded into key_buffer_, so that view lasts only until the next escaped key overwrites the
  // buffer.
  if (!key.escaped) return std::optional<std::string_view>(key.text);
  key_buffer_.clear();
  detail::unescape_into(key.text, key_buffer_);
  return std::optional<std::string_view>(std::string_view(key_buffer_));
}

Expected<void, JsonError> Reader::begin_array() {
  KORVALA_TRY(kind, peek());
  if (kind != ValueKind::Array) return unexpected(invalid_type(kind, "a sequence"));
  if (depth_ + 1 >= kMaxReadDepth) return unexpected(error("recursion limit exceeded"));
  source_->take();
  ++depth_;
  return {};
}

// True means an element is pending and unread; the caller must then read or skip it, and asking
// again without doing so returns true for the same element. False means the end token was consumed
// and the depth given back.
Expected<bool, JsonError> Reader::next_element() {
  KORVALA_TRY(token, source_->peek_token());
  if (token->event == Event::EndArray) {
    source_->take();
    --depth_;
    return false;
  }
  check(kind_of(token->event).has_value(), "json reader: next_element() outside an array");
  return true;
}

// Shared by the std::string and SecretText overloads, so both follow the same type check and
// unescaping. Text without escapes is appended to what out already holds; it does not replace it.
template <class Out>
static Expected<void, JsonError> read_string_into(Reader& reader, Reader::Source& source, Out& out,
                                                  std::string_view expected) {
  KORVALA_TRY(kind, reader.peek());
  if (kind != ValueKind::String) return unexpected(reader.invalid_type(kind, expected));
  const Token token = source.take();
  if (token.escaped) {
    detail::unescape_into(token.text, out);
  } else {
    out.append(token.text);
  }
  return {};
}

Expected<void, JsonError> Reader::read_string(std::string& out, std::string_view expected) {
  return read_string_into(*this, *source_, out, expected);
}
Expected<void, JsonError> Reader::read_string(SecretText& out, std::string_view expected) {
  return read_string_into(*this, *source_, out, expected);
}

// Returns the number as written, with no conversion or range check. The view borrows from the
// source.
Expected<std::string_view, JsonError> Reader::read_number_text(std::string_view expected) {
  KORVALA_TRY(kind, peek());
  if (kind != ValueKind::Number) return unexpected(invalid_type(kind, expected));
  return source_->take().text;
}

Expected<bool, JsonError> Reader::read_bool(std::string_view expected) {
  KORVALA_TRY(kind, peek());
  if (kind != ValueKind::Bool) return unexpected(invalid_type(kind, expected));
  return source_->take().event == Event::True;
}

Expected<void, JsonError> Reader::read_null(std::string_view expected) {
  KORVALA_TRY(kind, peek());
  if (kind != ValueKind::Null) return unexpected(invalid_type(kind, expected));
  source_->take();
  return {};
}

// Takes tokens until the brackets balance. For [1,{}] the level goes 1, 1, 2, 1, 0 and the loop
// stops; a scalar leaves it at 0 and stops at once. depth_ needs no update, since every container
// opened here is also closed here.
Expected<void, JsonError> Reader::skip_value() {
  KORVALA_TRY(kind, peek());
  (void)kind;
  Token token = source_->take();
  // A counter, not the call stack: skipped values may nest without limit.
  std::size_t level = 0;
  for (;;) {
    if (token.event == Event::BeginObject || token.event == Event::BeginArray) {
      ++level;
    } else if (token.event == Event::EndObject || token.event == Event::EndArray) {
      --level;
    }
    if (level == 0) return {};
    KORVALA_TRY(next, source_->peek_token());
    (void)next;
    token = source_->take();
  }
}

// A token that was peeked but not taken must be End; any other means the caller stopped early. The
// source then makes its own check that nothing is left over.
Expected<void, JsonError> Reader::finish() {
  if (source_->has_pending()) {
    check(source_->take().event == Event::End, "json reader: finish before the value ended");
  }
  return source_->finish();
}

JsonError Reader::error(std::string_view message) const {
  return source_->make_error(std::string(message), source_->error_offset());
}

// Builds messages such as "invalid type: string, expected a map". The found kind comes from
// value_kind_name(), the expected phrase from the caller.
JsonError Reader::invalid_type(ValueKind found, std::string_view expected) const {
  std::string message = "invalid type: ";
  message += value_kind_name(found);
  message += ", expected ";
  message += expected;
  return error(message);
}

JsonError Reader::invalid_value(std::string_view what, std::string_view expected) const {
  std::string message = "invalid value: ";
  message += what;
  message += ", expected ";
  message += expected;
  return error(message);
}

JsonError Reader::invalid_length(std::size_t length, std::string_view expected) const {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  message += expected;
  return error(message);
}

JsonError Reader::missing_field(std::string_view name) const {
  std::string message = "missing field `";
  message += name;
  message += '`';
  return error(message);
}

JsonError Reader::duplicate_field(std::string_view name) const {
  std::string message = "duplicate field `";
  message += name;
  message += '`';
  return error(message);
}

JsonError Reader::unknown_variant(std::string_view name,
                                  std::span<const std::string_view> known) const {
  std::string message = "unknown variant `";
  message += name;
  message += "`, expected ";
  // A single known name is quoted alone, as in "expected `a`"; two give "expected one of `a`,
  // `b`".
  if (known.size() == 1) {
    message += '`';
    message += known[0];
    message += '`';
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i > 0) message += ", ";
      message += '`';
      message += known[i];
      message += '`';
    }
  }
  return error(message);
}

// Each pass either closes the container on top or reads one new item, then attaches the finished
// item to its parent. Trailing input is not checked: the reader is left just after the value, so
// this also works in the middle of a document, and the caller decides when to call finish().
Expected<Value, JsonError> read_value(Reader& reader) {
  // Frames of the containers being built; a finished child moves into its parent.
  struct Frame {
    Value value;
    std::string key;
  };
  std::vector<Frame> stack;
  Value done;
  for (;;) {
    Value item;
    bool have_item = false;
    if (!stack.empty()) {
      Frame& top = stack.back();
      if (top.value.is_object()) {
        KORVALA_TRY(key, reader.next_key());
        if (!key) {
          item = std::move(top.value);
          stack.pop_back();
          have_item = true;
        } else {
          // The key is copied because the view from next_key() may not survive the reads of the
          // value that follows.
          top.key.assign(key->data(), key->size());
        }
      } else {
        KORVALA_TRY(more, reader.next_element());
        if (!more) {
          item = std::move(top.value);
          stack.pop_back();
          have_item = true;
        }
      }
    }
    if (!have_item) {
      KORVALA_TRY(kind, reader.peek());
      switch (kind) {
        case ValueKind::Object:
          KORVALA_TRY_VOID(reader.begin_object());
          stack.push_back({Value::object(), {}});
          // A container just opened is not finished, so the attaching step below is skipped until
          // its end is reached.
          continue;
        case ValueKind::Array:
          KORVALA_TRY_VOID(reader.begin_array());
          stack.push_back({Value::array(), {}});
          continue;
        case ValueKind::String: {
          // String contents are collected in a SecretText and moved into the value, so no plain
          // std::string holds them on the way.
          SecretText text;
          KORVALA_TRY_VOID(reader.read_string(text));
          item = Value::string(std::move(text));
          break;
        }
        case ValueKind::Number: {
          KORVALA_TRY(lexeme, reader.read_number_text());
          item = Value::number_text(lexeme);
          break;
        }
        case ValueKind::Bool: {
          KORVALA_TRY(b, reader.read_bool());
          item = Value::boolean(b);
          break;
        }
        // A fresh item is already null, so the token only has to be consumed.
        case ValueKind::Null:
          KORVALA_TRY_VOID(reader.read_null());
          break;
      }
    }
    if (stack.empty()) {
      done = std::move(item);
      return done;
    }
    Frame& parent = stack.back();
    if (parent.value.is_object()) {
      if (!parent.value.insert(std::move(parent.key), std::move(item))) {
        // The duplicate is noticed after its value has been read, so the offset is that of the
        // value's last token, not of the key.
        return unexpected(reader.error("repeated key in object"));
      }
      parent.key.clear();
    } else {
      parent.value.push_back(std::move(item));
    }
  }
}

}  // namespace korvala::json
