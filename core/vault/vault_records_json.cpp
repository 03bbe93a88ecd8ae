// Record tables and codecs of the JSON stored inside the vault file: SlotPayload,
// EncryptedRecordHeaderEnvelope and Argon2idParams.
#include "korvala/vault/vault_records_json.h"

#include <string>

#include "korvala/crypto/locked_secret.h"
#include "korvala/json/record.h"
#include "korvala/vault/item_json.h"

namespace korvala {

using json::FieldSpec;
using json::JsonError;
using json::RecordSpec;

// Converts the vault's stored structures to and from JSON by way of constant field tables. The
// serialize and deserialize functions call the generic JSON entry points, and the Codec
// specializations at the end supply the matching table. Key bytes travel as base64 through their
// own codec, which wipes its temporary text. A new stored field needs an entry in its table, and
// its JSON name is part of the file format.
Expected<void, JsonError> deserialize_base64_bytes(json::Reader& reader, SecureBytes& out) {
  SecretText text;
  KORVALA_TRY_VOID(reader.read_string(text));
  // The text is held in a SecretText because it encodes a key. `out` is assigned only after the
  // decode succeeds, so bad base64 leaves it as it was.
  auto decoded = base64_decode_strict(text.view());
  // The reader wraps the decoder's message, so callers handle one error type for bad syntax and
  // bad base64 alike.
  if (!decoded) return unexpected(reader.error(decoded.error()));
  out = std::move(decoded).value();
  return {};
}

namespace {

// Used for masterKey alone; a 32-byte key becomes 44 base64 characters.
struct Base64BytesCodec {
  static Expected<void, JsonError> read(json::Reader& reader, SecureBytes& out) {
    return deserialize_base64_bytes(reader, out);
  }
  static void write(json::Writer& writer, const SecureBytes& bytes) {
    std::string text = base64_encode(bytes);
    writer.string(text);
    // The text is a key; std::string has no wiping allocator.
    wipe_bytes(text.data(), text.capacity());
  }
};

// All four fields are required, so a payload lacking one is rejected and unlocking moves on to the
// next slot.
constexpr FieldSpec<SlotPayload> kSlotPayloadFields[] = {
    json::required<&SlotPayload::masterKey, Base64BytesCodec>("masterKey"),
    json::required<&SlotPayload::isDecoyPartition>("isDecoyPartition"),
    json::required<&SlotPayload::slotIndex>("slotIndex"),
    json::required<&SlotPayload::createdAt, json::TimestampCodec>("createdAt"),
};
constexpr RecordSpec<SlotPayload> kSlotPayloadSpec{"struct SlotPayload", kSlotPayloadFields};

using Envelope = EncryptedRecordHeaderEnvelope;
// Three shapes share this table: a sentinel with its slot number, an item with its summary, and a
// filler with neither. That is why just the first field is required.
constexpr FieldSpec<Envelope> kEnvelopeFields[] = {
    json::required<&Envelope::isSentinel>("isSentinel"),
    json::optional<&Envelope::slotIndex>("slotIndex"),
    json::optional<&Envelope::summary>("summary"),
};
constexpr RecordSpec<Envelope> kEnvelopeSpec{"struct EncryptedRecordHeaderEnvelope",
                                             kEnvelopeFields};

// Stored in the clear as metadata, since these values are needed before a key can be derived.
constexpr FieldSpec<Argon2idParams> kArgon2idParamsFields[] = {
    json::required<&Argon2idParams::iterations>("iterations"),
    json::required<&Argon2idParams::memoryKiB>("memoryKiB"),
    json::required<&Argon2idParams::lanes>("lanes"),
};
constexpr RecordSpec<Argon2idParams> kArgon2idParamsSpec{"struct Argon2idParams",
                                                         kArgon2idParamsFields};

}  // namespace

void serialize_slot_payload(const SlotPayload& payload, SecureBytes& out) {
  // Reserved up front so that the buffer does not regrow, and copy the key text, while the JSON
  // stays within 128 bytes.
  out.reserve(128);
  json::write_json(payload, out);
}

void serialize_record_envelope(const EncryptedRecordHeaderEnvelope& envelope, std::string& out) {
  out.reserve(128);
  json::write_json(envelope, out);
}

std::string argon2id_params_json(const Argon2idParams& params) {
  std::string out;
  json::write_json(params, out);
  return out;
}

// Takes decrypted bytes. The result holds the master key, so the caller should move or wipe it
// soon.
Expected<SlotPayload, JsonError> deserialize_slot_payload(std::span<const std::uint8_t> bytes) {
  return json::read_json<SlotPayload>(json::Reader::from_bytes(bytes));
}

Expected<EncryptedRecordHeaderEnvelope, JsonError> deserialize_record_envelope(
    std::span<const std::uint8_t> bytes) {
  return json::read_json<EncryptedRecordHeaderEnvelope>(json::Reader::from_bytes(bytes));
}

Expected<Argon2idParams, JsonError> deserialize_argon2id_params(
    std::span<const std::uint8_t> bytes) {
  return json::read_json<Argon2idParams>(json::Reader::from_bytes(bytes));
}

}  // namespace korvala

namespace korvala::json {

// These specializations tie each type to its table; reading and writing share one table, so the
// two directions cannot drift apart.
Expected<void, JsonError> Codec<SlotPayload>::read(Reader& reader, SlotPayload& out) {
  return read_record(reader, kSlotPayloadSpec, out);
}
void Codec<SlotPayload>::write(Writer& writer, const SlotPayload& value) {
  write_record(writer, kSlotPayloadSpec, value);
}

Expected<void, JsonError> Codec<EncryptedRecordHeaderEnvelope>::read(
    Reader& reader, EncryptedRecordHeaderEnvelope& out) {
  return read_record(reader, kEnvelopeSpec, out);
}
void Codec<EncryptedRecordHeaderEnvelope>::write(Writer& writer,
                                                 const EncryptedRecordHeaderEnvelope& value) {
  write_record(writer, kEnvelopeSpec, value);
}

Expected<void, JsonError> Codec<Argon2idParams>::read(Reader& reader, Argon2idParams& out) {
  return read_record(reader, kArgon2idParamsSpec, out);
}
void Codec<Argon2idParams>::write(Writer& writer, const Argon2idParams& value) {
  write_record(writer, kArgon2idParamsSpec, value);
}

}  // namespace korvala::json
