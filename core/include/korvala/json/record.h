// Records as short declarations: a table of fields (key, codec, default or required,
// optional) drives one reader for the object and array forms and one writer, so the
// rules on unknown, repeated and missing keys, short and long arrays and null live here.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvala/expected.h"
#include "korvala/json/codec.h"
#include "korvala/json/json_error.h"
#include "korvala/json/reader.h"
#include "korvala/json/writer.h"

namespace korvala::json {

inline constexpr std::size_t kMaxRecordFields = 32;

template <class R>
struct FieldSpec {
  std::string_view name;  // the JSON key, compared byte for byte
  Expected<void, JsonError> (*read)(Reader&, R&);
  void (*write)(Writer&, const R&);
  // nullptr: always written. Otherwise the field is left out (or written as null, below)
  // when this returns false.
  bool (*present)(const R&) = nullptr;
  // nullptr: a missing key fails the reading ("missing field `name`").
  void (*fill_default)(R&) = nullptr;
  // false: the default serves a missing key only, and an array that ends before this
  // field fails.
  bool default_in_array = true;
  // true: an absent optional field is written as null instead of being left out.
  bool null_when_absent = false;

  constexpr FieldSpec required_in_array() const {
    FieldSpec copy = *this;
    copy.default_in_array = false;
    return copy;
  }
  constexpr FieldSpec written_as_null_when_absent() const {
    FieldSpec copy = *this;
    copy.null_when_absent = true;
    return copy;
  }
};

template <class R>
struct RecordSpec {
  std::string_view expecting;  // "struct VaultItemSummary"
  std::span<const FieldSpec<R>> fields;
};

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Record = C;
  using Type = T;
};

template <auto Member>
using RecordOf = typename MemberTraits<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberTraits<decltype(Member)>::Type;

template <auto Member, class C>
Expected<void, JsonError> read_member(Reader& reader, RecordOf<Member>& record) {
  return C::read(reader, record.*Member);
}
template <auto Member, class C>
void write_member(Writer& writer, const RecordOf<Member>& record) {
  C::write(writer, record.*Member);
}
template <auto Member, class C>
void write_optional_member(Writer& writer, const RecordOf<Member>& record) {
  C::write(writer, *(record.*Member));
}
template <auto Member>
bool member_present(const RecordOf<Member>& record) {
  return (record.*Member).has_value();
}
template <auto Member>
void reset_member(RecordOf<Member>& record) {
  record.*Member = TypeOf<Member>{};
}

// std::optional<T> read through the codec C of T; null is absent.
template <class Optional, class C>
struct NullOrCodec {
  static Expected<void, JsonError> read(Reader& reader, Optional& out) {
    KORVALA_TRY(kind, reader.peek());
    if (kind == ValueKind::Null) {
      KORVALA_TRY_VOID(reader.read_null());
      out.reset();
      return {};
    }
    typename Optional::value_type inner{};
    KORVALA_TRY_VOID(C::read(reader, inner));
    out = std::move(inner);
    return {};
  }
};

// "struct X with N elements" ("with 1 element" for one).
std::string array_expectation(std::string_view expecting, std::size_t field_count);

}  // namespace detail

// A field whose missing key fails the reading.
template <auto Member, class C = Codec<detail::TypeOf<Member>>>
constexpr FieldSpec<detail::RecordOf<Member>> required(std::string_view name) {
  return {name, &detail::read_member<Member, C>, &detail::write_member<Member, C>};
}

// A field that takes a default when its key is missing: by default the value-initialised
// member (empty text or list, false, 0), otherwise what `fill` sets.
template <auto Member, class C = Codec<detail::TypeOf<Member>>>
constexpr FieldSpec<detail::RecordOf<Member>> defaulted(
    std::string_view name,
    void (*fill)(detail::RecordOf<Member>&) = &detail::reset_member<Member>) {
  return {name, &detail::read_member<Member, C>, &detail::write_member<Member, C>, nullptr, fill};
}

// A std::optional field: null or a missing key reads as absent; an absent value is left
// out when written. `C` is the codec of the contained type.
template <auto Member, class C = Codec<typename detail::TypeOf<Member>::value_type>>
constexpr FieldSpec<detail::RecordOf<Member>> optional(std::string_view name) {
  using Nullable = detail::NullOrCodec<detail::TypeOf<Member>, C>;
  return {name, &detail::read_member<Member, Nullable>, &detail::write_optional_member<Member, C>,
          &detail::member_present<Member>, &detail::reset_member<Member>};
}

// The position of the field named `key`, or nullopt for a key to be passed over.
template <class R>
std::optional<std::size_t> field_index(const RecordSpec<R>& spec, std::string_view key) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].name == key) return i;
  }
  return std::nullopt;
}

// Reads one record in object or array form into `out`, which must be freshly constructed;
// on failure `out` holds a partial record that the caller must drop.
template <class R>
Expected<void, JsonError> read_record(Reader& reader, const RecordSpec<R>& spec, R& out) {
  const auto fields = spec.fields;
  check(fields.size() <= kMaxRecordFields, "record with too many fields");
  KORVALA_TRY(kind, reader.peek());
  if (kind == ValueKind::Object) {
    KORVALA_TRY_VOID(reader.begin_object());
    std::bitset<kMaxRecordFields> seen;
    for (;;) {
      KORVALA_TRY(key, reader.next_key());
      if (!key) break;
      const auto index = field_index(spec, *key);
      if (!index) {
        KORVALA_TRY_VOID(reader.skip_value());
        continue;
      }
      if (seen[*index]) return unexpected(reader.duplicate_field(fields[*index].name));
      seen[*index] = true;
      KORVALA_TRY_VOID(fields[*index].read(reader, out));
    }
    // Missing fields are settled in declared order, so clock defaults are read in order.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      if (!fields[i].fill_default) return unexpected(reader.missing_field(fields[i].name));
      fields[i].fill_default(out);
    }
    return {};
  }
  if (kind == ValueKind::Array) {
    KORVALA_TRY_VOID(reader.begin_array());
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      KORVALA_TRY(more, reader.next_element());
      if (!more) break;
      KORVALA_TRY_VOID(fields[i].read(reader, out));
    }
    if (i < fields.size()) {
      const std::size_t length = i;
      for (; i < fields.size(); ++i) {
        if (!fields[i].fill_default || !fields[i].default_in_array) {
          return unexpected(reader.invalid_length(
              length, detail::array_expectation(spec.expecting, fields.size())));
        }
        fields[i].fill_default(out);
      }
      return {};
    }
    KORVALA_TRY(extra, reader.next_element());
    if (extra) {
      return unexpected(reader.error("trailing elements in array, expected " +
                                     detail::array_expectation(spec.expecting, fields.size())));
    }
    return {};
  }
  return unexpected(reader.invalid_type(kind, spec.expecting));
}

// Writes one record as an object, its fields in declared order.
template <class R>
void write_record(Writer& writer, const RecordSpec<R>& spec, const R& record) {
  writer.begin_object();
  for (const auto& field : spec.fields) {
    if (field.present && !field.present(record)) {
      if (field.null_when_absent) {
        writer.key(field.name);
        writer.null();
      }
      continue;
    }
    writer.key(field.name);
    field.write(writer, record);
  }
  writer.end_object();
}

// A Codec for a record type from its spec: struct Codec<X> : RecordCodec<X, &kXSpec> {};
template <class R, const RecordSpec<R>* Spec>
struct RecordCodec {
  static Expected<void, JsonError> read(Reader& r, R& out) { return read_record(r, *Spec, out); }
  static void write(Writer& w, const R& v) { write_record(w, *Spec, v); }
};

}  // namespace korvala::json
