// The JSON records stored inside the vault file: the key-slot payload, the envelope of a
// record's summary part and the Argon2id parameters of the "kdf_params" meta row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/codec.h"
#include "korvala/json/json_error.h"
#include "korvala/json/reader.h"
#include "korvala/json/writer.h"
#include "korvala/vault/item_summary.h"

namespace korvala {

// The plaintext of a slot's wrapped_key.
struct SlotPayload {
  SecureBytes masterKey;  // base64 with padding in JSON
  bool isDecoyPartition = false;
  std::int32_t slotIndex = 0;
  double createdAt = 0;
};

// The plaintext of a record's summary part: a sentinel names its slot, an item carries
// its summary, a filler carries neither.
struct EncryptedRecordHeaderEnvelope {
  bool isSentinel = false;
  std::optional<std::int32_t> slotIndex;
  std::optional<VaultItemSummary> summary;
};

// Field reader of SlotPayload.masterKey: a strict base64 string decoded into wiping
// memory; any other text fails with the decoder's message.
Expected<void, json::JsonError> deserialize_base64_bytes(json::Reader& reader, SecureBytes& out);

// Writers: compact JSON. The slot payload goes into wiping memory.
void serialize_slot_payload(const SlotPayload& payload, SecureBytes& out);
void serialize_record_envelope(const EncryptedRecordHeaderEnvelope& envelope, std::string& out);
std::string argon2id_params_json(const Argon2idParams& params);

// Whole-input readers: the value, then only white space.
Expected<SlotPayload, json::JsonError> deserialize_slot_payload(
    std::span<const std::uint8_t> bytes);
Expected<EncryptedRecordHeaderEnvelope, json::JsonError> deserialize_record_envelope(
    std::span<const std::uint8_t> bytes);
Expected<Argon2idParams, json::JsonError> deserialize_argon2id_params(
    std::span<const std::uint8_t> bytes);

}  // namespace korvala

namespace korvala::json {

template <>
struct Codec<SlotPayload> {
  static Expected<void, JsonError> read(Reader& reader, SlotPayload& out);
  static void write(Writer& writer, const SlotPayload& value);
};
template <>
struct Codec<EncryptedRecordHeaderEnvelope> {
  static Expected<void, JsonError> read(Reader& reader, EncryptedRecordHeaderEnvelope& out);
  static void write(Writer& writer, const EncryptedRecordHeaderEnvelope& value);
};
template <>
struct Codec<Argon2idParams> {
  static Expected<void, JsonError> read(Reader& reader, Argon2idParams& out);
  static void write(Writer& writer, const Argon2idParams& value);
};

}  // namespace korvala::json
