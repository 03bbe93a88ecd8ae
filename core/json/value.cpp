// The parsed JSON value: built, copied and destroyed with explicit stacks, so nesting of
// any depth never touches the call stack.
#include "korvala/json/value.h"

#include <unordered_set>
#include <utility>

#include "json_internal.h"
#include "korvala/invariant.h"
#include "korvala/json/writer.h"

namespace korvala::json {

// Represents any JSON value as a kind plus the storage that kind uses: a flag, a text, or child
// items, with an object's keys_[i] naming items_[i]. The factories set the kind, and accessors
// check it before handing out contents, so asking for the wrong kind breaks an invariant. insert()
// and parse_value() both keep an object's keys unique and in arrival order. parse_value() builds a
// tree straight from lexer tokens, attaching each finished value to the container on top of its
// stack.
std::string_view value_kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return "boolean";
    case ValueKind::Number:
      return "number";
    case ValueKind::String:
      return "string";
    case ValueKind::Array:
      return "array";
    case ValueKind::Object:
      return "object";
  }
  return "value";
}

// The source is reset to an empty null, so it never claims to be an object or array whose contents
// have gone. It can still be assigned to or destroyed.
Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      text_(std::move(other.text_)),
      keys_(std::move(other.keys_)),
      items_(std::move(other.items_)) {
  other.kind_ = ValueKind::Null;
  other.text_.clear();
  other.keys_.clear();
  other.items_.clear();
}

// In v = std::move(v.at(0)), the child's contents go to taken first; only then are v's old
// children released, the child's empty shell among them. Releasing first would destroy the very
// value being assigned.
Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value taken(std::move(other));  // `other` may live inside this value
  release_children();
  kind_ = taken.kind_;
  bool_ = taken.bool_;
  text_ = std::move(taken.text_);
  keys_ = std::move(taken.keys_);
  items_ = std::move(taken.items_);
  taken.items_.clear();
  return *this;
}

Value::~Value() { release_children(); }

// For [[1],[[2]]] pending starts with [1] and [[2]]. [[2]] is popped, its child [2] moves to
// pending, and the shell is cleared; [2] and [1] then hold only leaves and die directly. The early
// return is what stops the recursion when those emptied values are destroyed.
void Value::release_children() noexcept {
  if (items_.empty()) return;
  // Children are moved onto a heap stack and emptied there before they die, so no
  // destructor runs more than one level deep.
  std::vector<Value> pending = std::move(items_);
  items_.clear();
  keys_.clear();
  while (!pending.empty()) {
    Value last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.items_) {
      if (child.items_.empty()) continue;
      pending.push_back(std::move(child));
    }
    last.items_.clear();  // holds only leaves and moved-from husks now
  }
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = ValueKind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::integer(std::int64_t n) { return number_text(std::to_string(n)); }
Value Value::unsigned_integer(std::uint64_t n) { return number_text(std::to_string(n)); }

Value Value::number(double d) {
  // Infinity minus itself is NaN, which compares unequal to 0, so the second test catches both
  // infinities. JSON has no form for these numbers, and they become null.
  if (d != d || d - d != 0) return Value();  // NaN or infinite
  return number_text(format_double(d));
}

// The lexeme is kept as written, so 1.0 and 1e0 stay distinct and integers too long for 64 bits
// lose no digits. A malformed one breaks an invariant, so callers must pass text already known to
// be a number.
Value Value::number_text(std::string_view lexeme) {
  check(detail::is_json_number(lexeme), "json value: not a JSON number");
  Value v;
  v.kind_ = ValueKind::Number;
  v.text_ = SecretText(lexeme);
  return v;
}

Value Value::string(std::string_view text) { return string(SecretText(text)); }

Value Value::string(SecretText text) {
  Value v;
  v.kind_ = ValueKind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::array() {
  Value v;
  v.kind_ = ValueKind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = ValueKind::Object;
  return v;
}

bool Value::as_bool() const {
  check(kind_ == ValueKind::Bool, "json value: not a boolean");
  return bool_;
}

std::string_view Value::as_number_text() const {
  check(kind_ == ValueKind::Number, "json value: not a number");
  return text_.view();
}

std::string_view Value::as_string() const {
  check(kind_ == ValueKind::String, "json value: not a string");
  return text_.view();
}

const SecretText& Value::as_secret_text() const {
  check(kind_ == ValueKind::String, "json value: not a string");
  return text_;
}

// Works for arrays and for objects, where the index follows member order. Scalars have no items,
// so every index fails the check.
const Value& Value::at(std::size_t index) const {
  check(index < items_.size(), "json value: index out of range");
  return items_[index];
}

Value& Value::at(std::size_t index) {
  check(index < items_.size(), "json value: index out of range");
  return items_[index];
}

std::string_view Value::key_at(std::size_t index) const {
  check(kind_ == ValueKind::Object && index < keys_.size(), "json value: no such member");
  return keys_[index];
}

// A linear scan over the keys. The pointer goes into items_, so adding a member later may
// invalidate it.
const Value* Value::find(std::string_view key) const {
  check(kind_ == ValueKind::Object, "json value: not an object");
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting the const away is valid because this overload is only called on a non-const object.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::push_back(Value element) {
  check(kind_ == ValueKind::Array, "json value: not an array");
  items_.push_back(std::move(element));
}

// A repeated key returns false and leaves the object as it was; the first value wins. Both vectors
// grow together, which keeps each key at the index of its value.
bool Value::insert(std::string key, Value value) {
  check(kind_ == ValueKind::Object, "json value: not an object");
  if (find(key) != nullptr) return false;
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return true;
}

Value Value::clone() const {
  // Pairs of (source, copy under construction); copies are filled in place. Children are
  // reserved up front so the addresses of copies stay put while the stack holds them.
  std::vector<std::pair<const Value*, Value*>> stack;
  Value root;
  stack.emplace_back(this, &root);
  while (!stack.empty()) {
    auto [from, to] = stack.back();
    stack.pop_back();
    to->kind_ = from->kind_;
    to->bool_ = from->bool_;
    to->text_ = from->text_;
    to->keys_ = from->keys_;
    // The only resize of this vector, done before any child address is taken. Each child is filled
    // later through its own pointer, so the order in which pairs are popped doesn't matter. A
    // scalar resizes to 0 and pushes nothing.
    to->items_.resize(from->items_.size());
    for (std::size_t i = 0; i < from->items_.size(); ++i) {
      stack.emplace_back(&from->items_[i], &to->items_[i]);
    }
  }
  return root;
}

namespace {

// Keys seen in one object under construction; a set only once the object grows.
class KeySet {
 public:
  // Returns false for a repeated key. The caller must add each accepted key to the object before
  // the next call, since small objects are checked by scanning the object itself. When the 17th
  // key arrives the object holds 16, so those are copied into the set and the new one is added;
  // from then on only the set is consulted, which avoids quadratic scans.
  bool add(const Value& object, std::string_view key) {
    if (set_.empty() && object.size() < 16) {
      return object.find(key) == nullptr;
    }
    if (set_.empty()) {
      for (std::size_t i = 0; i < object.size(); ++i) set_.emplace(object.key_at(i));
    }
    return set_.emplace(key).second;
  }

 private:
  std::unordered_set<std::string> set_;
};

}  // namespace

// Unlike the reader, it sets no depth limit of its own: open containers live in a heap vector. The
// first error ends the parse and discards what was built.
Expected<Value, JsonError> parse_value(std::string_view text) {
  struct Frame {
    Value value;
    std::string key;
    KeySet keys;
  };
  detail::Lexer lexer(text);
  std::vector<Frame> stack;
  auto fail = [&](const detail::LexError& e) {
    return unexpected(detail::error_at(text, e.message, e.offset));
  };
  for (;;) {
    auto next = lexer.next();
    if (!next) return fail(next.error());
    const detail::Token token = *next;
    Value item;
    switch (token.event) {
      case detail::Event::BeginObject:
        stack.push_back({Value::object(), {}, {}});
        continue;
      case detail::Event::BeginArray:
        stack.push_back({Value::array(), {}, {}});
        continue;
      case detail::Event::Key: {
        // Relies on the lexer to deliver keys only inside an open object, so the stack is not
        // empty here.
        Frame& top = stack.back();
        top.key.clear();
        if (token.escaped) {
          detail::unescape_into(token.text, top.key);
        } else {
          top.key.assign(token.text);
        }
        if (!top.keys.add(top.value, top.key)) {
          // Keys are checked as they arrive, so the error points at the repeated key itself,
          // before its value is parsed.
          return fail({"repeated key in object", token.offset});
        }
        continue;
      }
      case detail::Event::EndObject:
      case detail::Event::EndArray:
        // The finished container becomes an ordinary item and is attached to its parent below,
        // just as a scalar is.
        item = std::move(stack.back().value);
        stack.pop_back();
        break;
      case detail::Event::String: {
        SecretText s;
        if (token.escaped) {
          detail::unescape_into(token.text, s);
        } else {
          s.append(token.text);
        }
        item = Value::string(std::move(s));
        break;
      }
      case detail::Event::Number:
        item = Value::number_text(token.text);
        break;
      case detail::Event::True:
        item = Value::boolean(true);
        break;
      case detail::Event::False:
        item = Value::boolean(false);
        break;
      case detail::Event::Null:
        break;
      case detail::Event::End:
        invariant_failure("json value: end of input inside a value");
    }
    if (stack.empty()) {
      // Reached once the root is complete. finish() gets the last word on the rest of the input,
      // and its failure discards the value.
      auto done = lexer.finish();
      if (!done) return fail(done.error());
      return item;
    }
    Frame& parent = stack.back();
    if (parent.value.is_object()) {
      // The key waits in the frame while its value is parsed and joins keys_ only now, so keys_
      // and items_ have equal length whenever the key set looks at them. Going through insert()
      // would scan all keys again.
      parent.value.keys_.push_back(std::move(parent.key));  // checked by the key set
      parent.key.clear();
    }
    parent.value.items_.push_back(std::move(item));
  }
}

}  // namespace korvala::json
