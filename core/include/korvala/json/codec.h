// How one C++ type is read from and written to JSON: Codec<T>::read and Codec<T>::write.
// The layer provides text, bool, the integer widths, double, optional, list and Value;
// record types add their own specialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/json_error.h"
#include "korvala/json/reader.h"
#include "korvala/json/value.h"
#include "korvala/json/writer.h"

namespace korvala::json {

template <class T, class Enable = void>
struct Codec;  // static Expected<void, JsonError> read(Reader&, T&); static void write(Writer&,
               // const T&);

// Integers: digits with a minus sign only for a negative value; no fraction, no exponent
// (14.0 and 1e1 fail), no string, and within the type's range.
Expected<std::int32_t, JsonError> read_i32(Reader& reader, std::string_view expected = "i32");
Expected<std::int64_t, JsonError> read_i64(Reader& reader, std::string_view expected = "i64");
Expected<std::uint32_t, JsonError> read_u32(Reader& reader, std::string_view expected = "u32");
Expected<std::uint64_t, JsonError> read_u64(Reader& reader, std::string_view expected = "u64");
// Any JSON number as the nearest double; a number beyond the double range fails, one too
// small for it reads as zero.
Expected<double, JsonError> read_f64(Reader& reader, std::string_view expected = "f64");
// The same conversion from a spelling that the reader has already checked.
std::optional<double> number_text_to_double(std::string_view lexeme);

template <>
struct Codec<std::string> {
  static Expected<void, JsonError> read(Reader& r, std::string& out) {
    out.clear();
    return r.read_string(out);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<SecretText> {
  static Expected<void, JsonError> read(Reader& r, SecretText& out) {
    out.clear();
    return r.read_string(out);
  }
  static void write(Writer& w, const SecretText& v) { w.string(v.view()); }
};

template <>
struct Codec<bool> {
  static Expected<void, JsonError> read(Reader& r, bool& out) {
    KORVALA_TRY(b, r.read_bool());
    out = b;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::int32_t> {
  static Expected<void, JsonError> read(Reader& r, std::int32_t& out) {
    KORVALA_TRY(n, read_i32(r));
    out = n;
    return {};
  }
  static void write(Writer& w, std::int32_t v) { w.integer(v); }
};

template <>
struct Codec<std::int64_t> {
  static Expected<void, JsonError> read(Reader& r, std::int64_t& out) {
    KORVALA_TRY(n, read_i64(r));
    out = n;
    return {};
  }
  static void write(Writer& w, std::int64_t v) { w.integer(v); }
};

template <>
struct Codec<std::uint32_t> {
  static Expected<void, JsonError> read(Reader& r, std::uint32_t& out) {
    KORVALA_TRY(n, read_u32(r));
    out = n;
    return {};
  }
  static void write(Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
};

template <>
struct Codec<std::uint64_t> {
  static Expected<void, JsonError> read(Reader& r, std::uint64_t& out) {
    KORVALA_TRY(n, read_u64(r));
    out = n;
    return {};
  }
  static void write(Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
};

template <>
struct Codec<double> {
  static Expected<void, JsonError> read(Reader& r, double& out) {
    KORVALA_TRY(d, read_f64(r));
    out = d;
    return {};
  }
  static void write(Writer& w, double v) { w.number(v); }
};

// Reads and writes a whole parsed value (reading counts toward the depth limit).
template <>
struct Codec<Value> {
  static Expected<void, JsonError> read(Reader& r, Value& out) {
    KORVALA_TRY(v, read_value(r));
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

// null reads as absent. Writing an absent value writes null; record fields usually leave
// the key out instead (see record.h).
template <class T>
struct Codec<std::optional<T>> {
  static Expected<void, JsonError> read(Reader& r, std::optional<T>& out) {
    KORVALA_TRY(kind, r.peek());
    if (kind == ValueKind::Null) {
      KORVALA_TRY_VOID(r.read_null());
      out.reset();
      return {};
    }
    T inner{};
    KORVALA_TRY_VOID(Codec<T>::read(r, inner));
    out = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A list is a JSON array only; one bad element fails the whole list.
template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Expected<void, JsonError> read(Reader& r, std::vector<T, A>& out) {
    KORVALA_TRY(kind, r.peek());
    if (kind != ValueKind::Array) return unexpected(r.invalid_type(kind, "a sequence"));
    KORVALA_TRY_VOID(r.begin_array());
    out.clear();
    for (;;) {
      KORVALA_TRY(more, r.next_element());
      if (!more) return {};
      T element{};
      KORVALA_TRY_VOID(Codec<T>::read(r, element));
      out.push_back(std::move(element));
    }
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

// One whole JSON input read as T: the value, then only white space.
template <class T>
Expected<T, JsonError> read_json(Reader reader) {
  T out{};
  KORVALA_TRY_VOID(Codec<T>::read(reader, out));
  KORVALA_TRY_VOID(reader.finish());
  return out;
}
template <class T>
Expected<T, JsonError> read_json_text(std::string_view text) {
  return read_json<T>(Reader::from_text(text));
}
template <class T>
Expected<T, JsonError> read_json_value(const Value& value) {
  return read_json<T>(Reader::from_value(value));
}

template <class T, class Out>
void write_json(const T& value, Out& out, Writer::Style style = Writer::Style::Compact) {
  Writer writer(out, style);
  Codec<T>::write(writer, value);
}

}  // namespace korvala::json
