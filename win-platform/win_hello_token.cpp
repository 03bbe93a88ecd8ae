// Reading and writing the quick-unlock token file.
#include "korvala/platform/win_hello_token.h"

#include "korvala/json/codec.h"
#include "korvala/json/record.h"

namespace korvala::platform {

namespace {

// A byte string as a JSON array of integers 0 to 255.
struct ByteArrayCodec {
  // Reads elements until next_element reports the end, which is the only successful exit. An early
  // error leaves the elements read so far in out, so callers should use it only on success.
  static Expected<void, json::JsonError> read(json::Reader& reader,
                                              std::vector<std::uint8_t>& out) {
    KORVALA_TRY(kind, reader.peek());
    // The kind is checked before out is cleared, so a value that is not an array leaves out
    // untouched.
    if (kind != json::ValueKind::Array) return unexpected(reader.invalid_type(kind, "a sequence"));
    KORVALA_TRY_VOID(reader.begin_array());
    out.clear();
    for (;;) {
      KORVALA_TRY(more, reader.next_element());
      if (!more) return {};
      KORVALA_TRY(value, json::read_u64(reader, "u8"));
      // The range check must come before the narrowing cast, which would otherwise turn 256 into 0
      // without an error.
      if (value > 255) {
        return unexpected(reader.invalid_value("integer `" + std::to_string(value) + "`", "u8"));
      }
      out.push_back(static_cast<std::uint8_t>(value));
    }
  }
  // The bytes 0 and 255 become the numbers 0 and 255 in an array, and an empty vector becomes an
  // empty array.
  static void write(json::Writer& writer, const std::vector<std::uint8_t>& bytes) {
    writer.begin_array();
    for (std::uint8_t byte : bytes) writer.unsigned_integer(byte);
    writer.end_array();
  }
};

}  // namespace

}  // namespace korvala::platform

namespace korvala::json {

using korvala::platform::WinHelloTokenEnvelope;

// These strings are the keys in the stored JSON, so changing one makes existing token files fail
// on a required field. The three byte vectors name ByteArrayCodec explicitly; key_name uses its
// default codec.
inline constexpr FieldSpec<WinHelloTokenEnvelope> kWinHelloTokenFields[] = {
    required<&WinHelloTokenEnvelope::key_name>("key_name"),
    required<&WinHelloTokenEnvelope::challenge, korvala::platform::ByteArrayCodec>("challenge"),
    required<&WinHelloTokenEnvelope::nonce, korvala::platform::ByteArrayCodec>("nonce"),
    required<&WinHelloTokenEnvelope::dpapi_wrapped_ct, korvala::platform::ByteArrayCodec>(
        "dpapi_wrapped_ct"),
};
inline constexpr RecordSpec<WinHelloTokenEnvelope> kWinHelloTokenSpec{
    "struct WinHelloTokenEnvelope", kWinHelloTokenFields};
// This specialization must stay above the two functions below, whose read and write calls need it
// when they are instantiated.
template <>
struct Codec<WinHelloTokenEnvelope> : RecordCodec<WinHelloTokenEnvelope, &kWinHelloTokenSpec> {};

}  // namespace korvala::json

namespace korvala::platform {

std::string serialize_win_hello_token(const WinHelloTokenEnvelope& token) {
  std::string text;
  json::write_json(token, text);
  return text;
}

Expected<WinHelloTokenEnvelope, json::JsonError> parse_win_hello_token(std::string_view text) {
  return json::read_json_text<WinHelloTokenEnvelope>(text);
}

}  // namespace korvala::platform
