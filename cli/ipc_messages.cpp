// korvi's JSON: a compact writer for the request and a strict reader for the answer
// (repeated fields, wrong types, deep nesting and trailing text are faults, each
// described with the line and column where it was found).
#include "ipc_messages.h"

#include <array>
#include <functional>
#include <limits>

namespace korvi {

namespace {

void append_json_string(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

constexpr int kMaxDepth = 128;  // a container at this depth is refused; 127 are fine

// A recursive-descent reader over one text, good for one call of read. Each method returns false
// once the error text is set, and callers pass that straight up, so the first fault is the one
// reported. On success a value's reader leaves the cursor just past the value; skipping white
// space before and after is shared between the container loops and the value readers.
class ResponseReader {
 public:
  ResponseReader(std::string_view text, std::string& error) : s_(text), error_(error) {}

  bool read(IpcResponse& out) {
    skip_ws();
    if (at_end()) return fail_eof("EOF while parsing a value");
    if (peek() == '{') {
      if (!read_object(out)) return false;
    } else if (peek() == '[') {
      if (!read_array(out)) return false;
    } else {
      // A bare value such as 5 is read to its end before it is refused, so a syntax fault inside
      // it is reported in place of the type fault.
      std::string what;
      if (!describe_value(what)) return false;
      return fail_here("invalid type: " + what + ", expected struct KorviIPCResponse");
    }
    skip_ws();
    if (!at_end()) return fail_peek("trailing characters");
    return true;
  }

 private:
  using Field = std::function<bool()>;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  // Columns count bytes from the last newline before `position`. In {"ok":tru} the wrong character
  // is at index 9; fail_peek passes 10, giving column 10. When the faulty character is itself a
  // newline, the loop has already passed it, so the fault is put at column 0 of the next line.
  bool fail_at(std::size_t position, const std::string& message) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < position && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    error_ = message + " at line " + std::to_string(line) + " column " +
             std::to_string(position - line_start);
    return false;
  }
  // A fault at the character under the cursor counts that character.
  bool fail_peek(const std::string& message) { return fail_at(i_ + 1, message); }
  // A fault found after reading up to the cursor.
  bool fail_here(const std::string& message) { return fail_at(i_, message); }
  bool fail_eof(const std::string& message) { return fail_at(s_.size(), message); }

  // The depth is counted before the container is read and taken back only when it closes. A
  // failure leaves it raised, which does no harm because the whole read is given up. The outermost
  // object counts as one, and the limit also bounds the recursion of skip_value.
  bool enter() {
    if (++depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
    return true;
  }

  // Takes exactly four digits in either case, so the value is at most 0xFFFF. On a bad digit the
  // cursor stays on it, which lets fail_peek point at it.
  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_eof("EOF while parsing a string");
      const char c = peek();
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail_peek("invalid escape");
      }
      value = value * 16 + digit;
      ++i_;
    }
    return true;
  }

  // Writes one to four UTF-8 bytes: 0xE9 gives 0xC3 0xA9. Surrogates must not get here, as they
  // would make invalid UTF-8; read_string joins or refuses them first.
  static void append_code_point(SecretString& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // At an opening quote.
  bool read_string(SecretString& out) {
    out.clear();
    ++i_;
    while (true) {
      if (at_end()) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20)
        return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return fail_eof("EOF while parsing a string");
      const char e = peek();
      ++i_;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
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
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The cursor never passes the end, so substr cannot throw; near the end it just gives
            // fewer characters, which do not match.
            if (s_.substr(i_, 2) != "\\u") return fail_here("lone leading surrogate in hex escape");
            i_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_code_point(out, cp);
          break;
        }
        default:
          // The cursor has already passed the escape letter; stepping back makes the reported
          // column that of the letter.
          --i_;
          return fail_peek("invalid escape");
      }
    }
  }

  // Reads a JSON number's text; `is_integer` false for a fraction or an exponent.
  bool read_number(std::string& text, bool& is_integer) {
    const std::size_t start = i_;
    is_integer = true;
    const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') ++i_;
    if (at_end()) return fail_eof("EOF while parsing a value");
    if (peek() == '0') {
      ++i_;
      if (digit()) return fail_peek("invalid number");
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      return fail_peek("invalid number");
    }
    if (!at_end() && peek() == '.') {
      is_integer = false;
      ++i_;
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (!digit()) return fail_peek("invalid number");
      while (digit()) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_integer = false;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (!digit()) return fail_peek("invalid number");
      while (digit()) ++i_;
    }
    text.assign(s_.substr(start, i_ - start));
    return true;
  }

  // Stops at the first letter that differs and does not look beyond the word. In {"ok":truex} the
  // word is accepted, and the enclosing loop then refuses the x because it expects a comma or a
  // brace.
  bool read_ident(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return fail_eof("EOF while parsing a value");
      if (peek() != expected) return fail_peek("expected ident");
      ++i_;
    }
    return true;
  }

  // Reads an array at its '[', calling `element` where each element starts.
  template <class Element>
  bool read_elements(Element&& element) {
    // `element` has to cope with white space and the end of the text itself: after an opening
    // bracket or a comma with nothing behind it, the loop calls it anyway, and it reports the
    // missing value.
    if (!enter()) return false;
    ++i_;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    while (true) {
      if (!element()) return false;
      skip_ws();
      if (at_end()) return fail_eof("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        // Caught here because `element` would otherwise meet the bracket and report a missing
        // value instead of the comma.
        if (!at_end() && peek() == ']') return fail_peek("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++i_;
        --depth_;
        return true;
      }
      return fail_peek("expected `,` or `]`");
    }
  }

  // Reads an object at its '{', calling `member` after each key, before its colon: a
  // repeated key is reported there, and `member` reads the colon and the value.
  template <class Member>
  bool read_members(Member&& member) {
    if (!enter()) return false;
    ++i_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      --depth_;
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return fail_eof("EOF while parsing an object");
      if (peek() != '"') return fail_peek("key must be a string");
      SecretString key;
      if (!read_string(key)) return false;
      // The cursor is now just past the key's closing quote. `member` must consume the colon and
      // the whole value, since the loop next expects a comma or the closing brace.
      if (!member(key)) return false;
      skip_ws();
      if (at_end()) return fail_eof("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (!at_end() && peek() == '}') return fail_peek("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        --depth_;
        return true;
      }
      return fail_peek("expected `,` or `}`");
    }
  }

  // Skips any value, with the same checks as a typed read.
  bool skip_value() {
    // Containers go back through read_elements and read_members, so skipped data is held to the
    // same grammar and depth limit. Its keys are not compared, however: a key repeated inside a
    // skipped object is accepted.
    skip_ws();
    if (at_end()) return fail_eof("EOF while parsing a value");
    const char c = peek();
    if (c == '"') {
      SecretString ignored;
      return read_string(ignored);
    }
    if (c == 't') return read_ident("true");
    if (c == 'f') return read_ident("false");
    if (c == 'n') return read_ident("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string text;
      bool integer;
      return read_number(text, integer);
    }
    if (c == '[') return read_elements([&] { return skip_value(); });
    if (c == '{') {
      return read_members([&](const SecretString&) { return colon() && skip_value(); });
    }
    return fail_peek("expected value");
  }

  // Reads a value only to name it in a type fault ("string \"x\"", "integer `5`").
  bool describe_value(std::string& what) {
    skip_ws();
    if (at_end()) return fail_eof("EOF while parsing a value");
    const char c = peek();
    if (c == '"') {
      SecretString text;
      if (!read_string(text)) return false;
      what = "string \"" + std::string(text.view()) + "\"";
      return true;
    }
    if (c == 't' || c == 'f') {
      if (!read_ident(c == 't' ? "true" : "false")) return false;
      what = c == 't' ? "boolean `true`" : "boolean `false`";
      return true;
    }
    if (c == 'n') {
      if (!read_ident("null")) return false;
      what = "null";
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string text;
      bool integer;
      if (!read_number(text, integer)) return false;
      what = (integer ? "integer `" : "floating point `") + text + "`";
      return true;
    }
    if (c == '[') {
      what = "sequence";
      return skip_value();
    }
    if (c == '{') {
      what = "map";
      return skip_value();
    }
    return fail_peek("expected value");
  }

  bool colon() {
    skip_ws();
    if (at_end()) return fail_eof("EOF while parsing an object");
    if (peek() != ':') return fail_peek("expected `:`");
    ++i_;
    return true;
  }

  // Null is not accepted here, unlike in the optional readers; it ends in describe_value as a type
  // fault.
  bool read_bool(bool& out) {
    skip_ws();
    if (at_end()) return fail_eof("EOF while parsing a value");
    if (peek() == 't') {
      out = true;
      return read_ident("true");
    }
    if (peek() == 'f') {
      out = false;
      return read_ident("false");
    }
    std::string what;
    if (!describe_value(what)) return false;
    return fail_here("invalid type: " + what + ", expected a boolean");
  }

  // Looks at one letter only; the read_ident that follows checks the rest, so "nope" is a syntax
  // fault. The optional readers also rely on the white space skipped here before they call peek.
  bool is_null_next() {
    skip_ws();
    return !at_end() && peek() == 'n';
  }

  bool read_optional_string(std::optional<SecretString>& out) {
    if (is_null_next()) {
      out.reset();
      return read_ident("null");
    }
    if (!at_end() && peek() == '"') {
      // Null resets the field and "" fills it with an empty string, so the two stay distinct. At
      // the end of the text neither branch is taken, and describe_value reports the EOF.
      out.emplace();
      return read_string(*out);
    }
    std::string what;
    if (!describe_value(what)) return false;
    return fail_here("invalid type: " + what + ", expected a string");
  }

  bool read_optional_i32(std::optional<std::int32_t>& out) {
    if (is_null_next()) {
      out.reset();
      return read_ident("null");
    }
    if (!at_end() && (peek() == '-' || (peek() >= '0' && peek() <= '9'))) {
      std::string text;
      bool integer;
      if (!read_number(text, integer)) return false;
      // Any fraction or exponent is refused, even when the value is whole: 22.0 is not taken as
      // 22.
      if (!integer) return fail_here("invalid type: floating point `" + text + "`, expected i32");
      // Up to 11 characters fit a 64-bit number; anything longer is out of range anyway.
      long long value = 0;
      // The longest i32, -2147483648, has 11 characters. read_number allows no leading zeros, so a
      // longer text really is a larger number, and stoll is never given one it would throw on. A
      // shorter one can still be out of range, as 2147483648 is, hence the comparison below.
      bool in_range = text.size() <= 11;
      if (in_range) value = std::stoll(text);
      if (!in_range || value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max())
        return fail_here("invalid value: integer `" + text + "`, expected i32");
      out = static_cast<std::int32_t>(value);
      return true;
    }
    std::string what;
    if (!describe_value(what)) return false;
    return fail_here("invalid type: " + what + ", expected i32");
  }

  bool read_optional_map(std::optional<std::vector<EnvPair>>& out) {
    if (is_null_next()) {
      out.reset();
      return read_ident("null");
    }
    if (at_end() || peek() != '{') {
      std::string what;
      if (!describe_value(what)) return false;
      return fail_here("invalid type: " + what + ", expected a map");
    }
    // Created before the members are read, so {} gives an empty list and null gives none.
    out.emplace();
    return read_members([&](const SecretString& name) {
      if (!colon()) return false;
      skip_ws();
      if (at_end() || peek() != '"') {
        std::string what;
        if (!describe_value(what)) return false;
        return fail_here("invalid type: " + what + ", expected a string");
      }
      SecretString value;
      if (!read_string(value)) return false;
      // A map keeps one value per name: a later one replaces an earlier one.
      for (auto& existing : *out) {
        if (existing.name == name) {
          // The name keeps its first place and takes the last value: {"A":"1","B":"2","A":"3"}
          // gives A=3, then B=2. Repeated fields of the answer itself are faults instead, see
          // read_object.
          existing.value = std::move(value);
          return true;
        }
      }
      out->push_back(EnvPair{name, std::move(value)});
      return true;
    });
  }

  // The readers hold references to `out`, `ok_value` and this reader, so they must not outlive the
  // call that made them. Their order has to match kNames: read_object picks one by the index of
  // the name, and read_array takes them in turn.
  std::array<Field, 12> fields(IpcResponse& out, bool& ok_value) {
    return {
        [&] { return read_bool(ok_value); },
        [&] { return read_optional_string(out.error); },
        [&] { return read_optional_string(out.title); },
        [&] { return read_optional_string(out.username); },
        [&] { return read_optional_string(out.secretValue); },
        [&] { return read_optional_string(out.totpCode); },
        [&] { return read_optional_map(out.envVars); },
        [&] { return read_optional_string(out.sshHost); },
        [&] { return read_optional_i32(out.sshPort); },
        [&] { return read_optional_string(out.sshUser); },
        [&] { return read_optional_string(out.sshJumpHost); },
        [&] { return read_optional_string(out.sshPrivateKeyPem); },
    };
  }

  // Changing a field means changing this list and `fields` at the same index, along with the array
  // sizes and the count in read_array's message. `ok` has to stay first, because read_object tests
  // seen[0] for it.
  static constexpr std::array<std::string_view, 12> kNames = {
      "ok",      "error",   "title",   "username", "secretValue", "totpCode",
      "envVars", "sshHost", "sshPort", "sshUser",  "sshJumpHost", "sshPrivateKeyPem"};

  bool read_object(IpcResponse& out) {
    bool ok_value = false;
    auto readers = fields(out, ok_value);
    std::array<bool, 12> seen{};
    const bool read = read_members([&](const SecretString& key) {
      // The array size stands for "no such name". Unknown keys are skipped rather than refused,
      // and may repeat.
      std::size_t index = kNames.size();
      for (std::size_t k = 0; k < kNames.size(); ++k)
        if (key == kNames[k]) index = k;
      // Tested before the colon is read, so the fault points at the end of the second key:
      // {"ok":true,"ok":false} fails at column 15.
      if (index < kNames.size() && seen[index])
        return fail_here("duplicate field `" + std::string(kNames[index]) + "`");
      if (!colon()) return false;
      if (index == kNames.size()) return skip_value();
      seen[index] = true;
      return readers[index]();
    });
    if (!read) return false;
    // Only `ok` is required; other fields that are absent stay empty, just as if they were null.
    // The check waits for the closing brace because keys may come in any order.
    if (!seen[0]) return fail_here("missing field `ok`");
    out.ok = ok_value;
    return true;
  }

  // Accepts the answer as a plain array with the values in the order of kNames. Nothing can be
  // left out here: an empty optional field must be written as null, and [true] alone fails with
  // "invalid length 1".
  bool read_array(IpcResponse& out) {
    bool ok_value = false;
    auto readers = fields(out, ok_value);
    std::size_t count = 0;
    const bool read = read_elements([&] {
      skip_ws();
      if (at_end()) return fail_eof("EOF while parsing a list");
      // A thirteenth element is refused before it is read, which also keeps the index below within
      // the array.
      if (count == readers.size()) return fail_peek("trailing characters");
      return readers[count++]();
    });
    if (!read) return false;
    if (count < readers.size())
      return fail_here("invalid length " + std::to_string(count) +
                       ", expected struct KorviIPCResponse with 12 elements");
    out.ok = ok_value;
    return true;
  }

  // A view, not a copy: the caller's text has to outlive the reader.
  std::string_view s_;
  std::string& error_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

// Builds one line, for a ping {"action":{"type":"ping"},"callerName":"...","callerPid":42} and a
// newline. Strings go through append_json_string, which escapes newlines, so the only raw newline
// is the one that ends the request.
SecretString write_request_line(const IpcRequest& request) {
  SecretString out;
  out.reserve(128 + request.action.query.size() + request.action.project_slug.size());
  out.append("{\"action\":{\"type\":");
  const IpcAction& action = request.action;
  // There is no default branch, so a new kind needs its own case; without one the line would have
  // "type": with no value after it.
  switch (action.kind) {
    case IpcAction::Kind::Ping:
      out.append("\"ping\"");
      break;
    case IpcAction::Kind::FetchEnv:
      out.append("\"fetchEnv\",\"project_slug\":");
      append_json_string(out, action.project_slug.view());
      out.append(",\"environment\":");
      if (action.environment) {
        append_json_string(out, action.environment->view());
      } else {
        out.append("null");
      }
      break;
    case IpcAction::Kind::FetchSecret:
      out.append("\"fetchSecret\",\"query\":");
      append_json_string(out, action.query.view());
      out.append(action.include_totp ? ",\"include_totp\":true" : ",\"include_totp\":false");
      break;
    case IpcAction::Kind::FetchSsh:
      out.append("\"fetchSsh\",\"query\":");
      append_json_string(out, action.query.view());
      break;
  }
  out.append("},\"callerName\":");
  append_json_string(out, request.callerName);
  out.append(",\"callerPid\":");
  out.append(std::to_string(request.callerPid));
  out.append("}\n");
  return out;
}

// `out` is cleared before the read and again on failure, so a caller never sees the fields that
// were filled before a fault. `error` is written only on failure.
bool read_response(std::string_view text, IpcResponse& out, std::string& error) {
  out = IpcResponse{};
  ResponseReader reader(text, error);
  if (reader.read(out)) return true;
  out = IpcResponse{};
  return false;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    std::size_t need;
    // The bounds apply to the byte after the lead. 0xE0 and 0xF0 raise the lower one to refuse
    // overlong forms, 0xED lowers the upper one to keep out surrogates, and 0xF4 does so to stop
    // at U+10FFFF. Thus 0xED 0xA0 0x80, which would be U+D800, fails because 0xA0 is above 0x9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // i + need is the index of the last byte of the sequence, so a lone 0xC3 at the end of the
    // text fails here before anything beyond it is read.
    if (i + need >= bytes.size()) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const unsigned char c = at(i + k);
      if (c < lo || c > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

namespace {

// These are the Unicode white space characters, a wider set than the four that skip_ws knows. A
// no-break space around the answer is therefore trimmed, while one between its tokens is a fault.
// U+FEFF is not among them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8, and its length.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps the loop below from reading past the end of a cut-off sequence. U+FFFD is not white
  // space, so trimming stops there.
  if (i + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

}  // namespace

// Returns a view into the caller's buffer, which must stay alive while it is used. If all of the
// text is white space, the first loop runs to the end and the second does nothing, giving an empty
// view.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a character is judged and
    // cut whole: 0xE3 0x80 0x80 is decoded as U+3000, and all three bytes go.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace korvi
