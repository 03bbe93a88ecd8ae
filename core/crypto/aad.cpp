// The associated data that binds each sealed value to its vault, record, revision,
// attachment, chunk or slot. Fixed layouts: no separators, no length fields.
#include <cstdint>
#include <vector>

#include "korvala/crypto/sealing.h"

namespace korvala {

namespace {

// Each builder reserves room for its parts, then appends a label, the ids from the vault inward,
// and last a number. The position of a byte alone says what it means, so a changed order, width or
// label yields different associated data, and values sealed under the old bytes no longer open.
// Summaries and secrets share one layout in record_aad and differ just in the label passed.
void append_label(std::vector<std::uint8_t>& out, std::string_view label) {
  const ByteView bytes = label_bytes(label);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_id(std::vector<std::uint8_t>& out, const UuidBytes& id) {
  out.insert(out.end(), id.begin(), id.end());
}

// Shifting keeps the byte order the same on every host. The argument's type sets the width: 258 as
// a 32-bit value becomes 02 01 00 00, and as a 64-bit value it gains four more zero bytes.
template <class Unsigned>
void append_little_endian(std::vector<std::uint8_t>& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::vector<std::uint8_t> record_aad(std::string_view prefix, const UuidBytes& vault_id,
                                     const UuidBytes& record_id, std::uint64_t revision) {
  std::vector<std::uint8_t> out;
  out.reserve(prefix.size() + 16 + 16 + 8);
  append_label(out, prefix);
  append_id(out, vault_id);
  append_id(out, record_id);
  append_little_endian(out, revision);
  return out;
}

}  // namespace

std::vector<std::uint8_t> slot_aad(const UuidBytes& vault_id, std::uint32_t slot_index) {
  std::vector<std::uint8_t> out;
  out.reserve(labels::slot_aad_prefix.size() + 16 + 1);
  append_label(out, labels::slot_aad_prefix);
  append_id(out, vault_id);
  // The index takes a single byte, so 0 to 255 stay distinct and 256 encodes as 00 again.
  out.push_back(static_cast<std::uint8_t>(slot_index & 0xff));
  return out;
}

std::vector<std::uint8_t> summary_aad(const UuidBytes& vault_id, const UuidBytes& record_id,
                                      std::uint64_t revision) {
  return record_aad(labels::summary_aad_prefix, vault_id, record_id, revision);
}

std::vector<std::uint8_t> secret_aad(const UuidBytes& vault_id, const UuidBytes& record_id,
                                     std::uint64_t revision) {
  return record_aad(labels::secret_aad_prefix, vault_id, record_id, revision);
}

std::vector<std::uint8_t> attachment_chunk_aad(const UuidBytes& vault_id,
                                               const UuidBytes& record_id,
                                               const UuidBytes& attachment_id,
                                               std::uint32_t chunk_index) {
  std::vector<std::uint8_t> out;
  out.reserve(labels::attachment_aad_prefix.size() + 16 + 16 + 16 + 4);
  append_label(out, labels::attachment_aad_prefix);
  append_id(out, vault_id);
  append_id(out, record_id);
  append_id(out, attachment_id);
  // With the position included, a chunk sealed as number 1 fails authentication when opened as
  // number 2.
  append_little_endian(out, chunk_index);
  return out;
}

}  // namespace korvala
