// Shared by the item-model JSON files: the enumeration codec, the whole-input helpers and
// the record codec definitions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvala/json/codec.h"
#include "korvala/json/record.h"

namespace korvala::item_json_detail {

using json::JsonError;

// An enumeration without payload: its name as a string, matched exactly, or an object with
// exactly one member, the name, whose value is null.
Expected<std::size_t, JsonError> read_enum_index(json::Reader& reader,
                                                 std::span<const std::string_view> names,
                                                 std::string_view expecting);

template <class E, std::size_t N>
Expected<void, JsonError> read_enum(json::Reader& reader,
                                    const std::array<std::string_view, N>& names,
                                    std::string_view expecting, E& out) {
  KORVALA_TRY(index, read_enum_index(reader, names, expecting));
  out = static_cast<E>(index);
  return {};
}

// The record spec's field names must be the item model's, in its declared order.
template <class R, std::size_t N, std::size_t M>
constexpr bool same_names(const json::FieldSpec<R> (&fields)[N],
                          const std::array<std::string_view, M>& names) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name != names[i]) return false;
  }
  return true;
}

template <class T>
Expected<T, JsonError> from_bytes(std::span<const std::uint8_t> bytes) {
  return json::read_json<T>(json::Reader::from_bytes(bytes));
}

}  // namespace korvala::item_json_detail

// The out-of-line Codec<Type> of item_json.h from a record table of this file set; used
// inside namespace korvala::json.
#define KORVALA_RECORD_CODEC(Type, spec)                                   \
  Expected<void, JsonError> Codec<Type>::read(Reader& reader, Type& out) { \
    return read_record(reader, spec, out);                                 \
  }                                                                        \
  void Codec<Type>::write(Writer& writer, const Type& value) { write_record(writer, spec, value); }
