// Row-level operations on the vault file: meta rows, key slots, records, and the filler
// rows a new vault is given.
#include "korvala/vault/vault_file.h"

#include <limits>
#include <string>
#include <utility>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/invariant.h"
#include "korvala/vault/clock.h"

namespace korvala {

namespace {

// Reads and writes the rows of a vault through prepared statements. Real key slots wrap a master
// key under a key derived from a password; records are sealed in two parts under subkeys of that
// master key. Filler slots and filler records go through the same SQL as real ones but hold random
// bytes or use a key that is not kept. Reads of metadata and slots fold their failures into
// InvalidFormat, while writes pass the original error on.
VaultError invalid_format() { return VaultError::of(VaultError::Kind::InvalidFormat); }

// Any failure while reading metadata or slots means the file is not a usable vault.
template <class T>
Expected<T, VaultError> as_invalid_format(Expected<T, VaultError> result) {
  // The underlying SQLite error is dropped here, so callers of the read functions see one kind of
  // failure for a damaged or foreign file.
  if (!result) return unexpected(invalid_format());
  return result;
}

// One parameter under its floor is enough to fail; extra iterations do not make up for too little
// memory.
bool below_slot_floor(const Argon2idParams& params) {
  const Argon2idParams floor = minimum_slot_argon2id_params();
  return params.iterations < floor.iterations || params.memoryKiB < floor.memoryKiB ||
         params.lanes < floor.lanes;
}

}  // namespace

Expected<void, VaultError> put_vault_meta(SqliteConnection& connection, std::string_view key,
                                          ByteView value) {
  KORVALA_TRY(statement, connection.prepare(sql::put_meta));
  KORVALA_TRY_VOID(statement.bind_text(1, key));
  KORVALA_TRY_VOID(statement.bind_blob(2, value));
  return statement.run();
}

Expected<std::optional<std::vector<std::uint8_t>>, VaultError> get_vault_meta(
    SqliteConnection& connection, std::string_view key) {
  KORVALA_TRY(statement, as_invalid_format(connection.prepare(sql::select_meta)));
  KORVALA_TRY_VOID(as_invalid_format(statement.bind_text(1, key)));
  KORVALA_TRY(row, as_invalid_format(statement.step()));
  // A missing key is a success with an empty optional, which leaves the caller to decide whether
  // the key was required.
  if (!row) return std::optional<std::vector<std::uint8_t>>{};
  const auto value = statement.column_blob(0);
  // The row exists but its value is not a blob, so this is a malformed file rather than a missing
  // key.
  if (!value) return unexpected(invalid_format());
  // Copied out because SQLite's column memory lasts only until the statement steps again or is
  // finalized.
  return std::optional<std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>(value->begin(), value->end()));
}

Expected<std::vector<KeySlotRow>, VaultError> read_key_slots(SqliteConnection& connection) {
  KORVALA_TRY(statement, as_invalid_format(connection.prepare(sql::select_slots)));
  std::vector<KeySlotRow> rows;
  for (;;) {
    KORVALA_TRY(row, as_invalid_format(statement.step()));
    if (!row) return rows;
    const auto index = statement.column_int64(0);
    const auto salt = statement.column_blob(1);
    const auto nonce = statement.column_blob(2);
    const auto wrapped = statement.column_blob(3);
    // SQLite integers have 64 bits, so the range is checked before the cast below; 4294967296
    // would otherwise turn into slot 0. One bad row fails the whole read.
    if (!index || *index < std::numeric_limits<std::int32_t>::min() ||
        *index > std::numeric_limits<std::int32_t>::max() || !salt || !nonce || !wrapped) {
      return unexpected(invalid_format());
    }
    rows.push_back(KeySlotRow{static_cast<std::int32_t>(*index),
                              {salt->begin(), salt->end()},
                              {nonce->begin(), nonce->end()},
                              {wrapped->begin(), wrapped->end()}});
  }
}

// Derives a key from the password and a fresh salt, seals the payload holding the master key under
// it, and stores salt, nonce and ciphertext. The parameters are not stored in the row, so they
// must match the ones in the vault's metadata or the slot will not open again.
Expected<void, VaultError> write_key_slot(SqliteConnection& connection, std::int32_t slot_index,
                                          ByteView password, std::optional<ByteView> keyfile,
                                          ByteView master_key, bool is_decoy_partition,
                                          const Uuid& vault_id, const Argon2idParams& params) {
  // Refused before the costly derivation and before anything is written.
  if (below_slot_floor(params)) return unexpected(invalid_format());
  KORVALA_TRY(salt, random_bytes(slot_salt_size));
  KORVALA_TRY(kek, argon2id_derive_kek(password, salt, keyfile, params));

  // Lives outside the block below so that the JSON outlasts the payload struct it was made from.
  SecureBytes payload_json;
  {
    SlotPayload payload;
    payload.masterKey.assign(master_key.begin(), master_key.end());
    payload.isDecoyPartition = is_decoy_partition;
    payload.slotIndex = slot_index;
    payload.createdAt = now_unix_millis();
    serialize_slot_payload(payload, payload_json);
    // The SecureBytes copy of the key wipes itself here.
  }
  // Binds the ciphertext to this vault and slot number: copied into the other slot or another
  // vault, it fails authentication. Readers must build the same value from the row's index.
  const auto aad = slot_aad(vault_id, static_cast<std::uint32_t>(slot_index));
  auto sealed = aes_gcm_seal(payload_json, kek.bytes(), aad, true, 256);
  // Both secrets are wiped before the result is looked at, so a failed seal takes the same path.
  wipe_byte_vector(payload_json);
  unlock_and_wipe_secret(kek);
  if (!sealed) return unexpected(VaultError(std::move(sealed).error()));

  KORVALA_TRY(statement, connection.prepare(sql::put_slot));
  KORVALA_TRY_VOID(statement.bind_int64(1, slot_index));
  KORVALA_TRY_VOID(statement.bind_blob(2, salt));
  KORVALA_TRY_VOID(statement.bind_blob(3, sealed->nonce));
  KORVALA_TRY_VOID(statement.bind_blob(4, sealed->ciphertext));
  return statement.run();
}

// Seals the envelope and the secret separately, so that a list of summaries can be built without
// decrypting a secret. Both parts go into one row with the record id and revision.
Expected<void, VaultError> write_vault_record(SqliteConnection& connection, const Uuid& record_id,
                                              std::int64_t revision,
                                              const EncryptedRecordHeaderEnvelope& envelope,
                                              ByteView secret_plaintext, ByteView master_key,
                                              const Uuid& vault_id) {
  // Also guarantees that the cast to unsigned further down keeps the value.
  check(revision >= 1, "record revision below 1");
  // The record id and a purpose label both enter the derivation, so two records, or the two parts
  // of one record, do not share a key.
  KORVALA_TRY(summary_key,
              derive_subkey(master_key, label_bytes(labels::summary_purpose), record_id));
  KORVALA_TRY(secret_key,
              derive_subkey(master_key, label_bytes(labels::secret_purpose), record_id));

  std::string envelope_json;
  serialize_record_envelope(envelope, envelope_json);
  const auto revision_bits = static_cast<std::uint64_t>(revision);
  const std::span<const std::uint8_t> envelope_bytes(
      reinterpret_cast<const std::uint8_t*>(envelope_json.data()), envelope_json.size());
  // The revision is authenticated too: a row sealed at revision 3 whose column is changed to 2 no
  // longer opens.
  KORVALA_TRY(summary_part,
              aes_gcm_seal(envelope_bytes, summary_key.bytes(),
                           summary_aad(vault_id, record_id, revision_bits), true, 1024));
  KORVALA_TRY(secret_part,
              aes_gcm_seal(secret_plaintext, secret_key.bytes(),
                           secret_aad(vault_id, record_id, revision_bits), true, 1024));
  unlock_and_wipe_secret(summary_key);
  unlock_and_wipe_secret(secret_key);

  KORVALA_TRY(statement, connection.prepare(sql::put_record));
  KORVALA_TRY_VOID(statement.bind_blob(1, record_id));
  KORVALA_TRY_VOID(statement.bind_int64(2, revision));
  KORVALA_TRY_VOID(statement.bind_blob(3, summary_part.nonce));
  KORVALA_TRY_VOID(statement.bind_blob(4, summary_part.ciphertext));
  KORVALA_TRY_VOID(statement.bind_blob(5, secret_part.nonce));
  KORVALA_TRY_VOID(statement.bind_blob(6, secret_part.ciphertext));
  return statement.run();
}

// Writes the record by which a key proves that it belongs to this vault: it is the one
// reopen_with_master_key needs to find. It also carries the slot number, which a caller holding
// just the key could not know.
Expected<Uuid, VaultError> write_sentinel_record(SqliteConnection& connection, ByteView master_key,
                                                 std::int32_t slot_index, const Uuid& vault_id) {
  KORVALA_TRY(record_id, new_uuid_v4());
  EncryptedRecordHeaderEnvelope envelope;
  envelope.isSentinel = true;
  envelope.slotIndex = slot_index;
  // Random content, as a sentinel has no secret of its own to protect.
  KORVALA_TRY(secret, random_bytes(sentinel_secret_size));
  KORVALA_TRY_VOID(
      write_vault_record(connection, record_id, 1, envelope, secret, master_key, vault_id));
  return record_id;
}

// Fills a slot with random bytes in the sizes of a real one. No password was involved, so trying
// to open it fails just like a wrong password.
Expected<void, VaultError> write_filler_slot(SqliteConnection& connection,
                                             std::int32_t slot_index) {
  KORVALA_TRY(salt, random_bytes(slot_salt_size));
  KORVALA_TRY(nonce, random_bytes(12));
  KORVALA_TRY(wrapped, random_bytes(slot_wrapped_key_size));
  KORVALA_TRY(statement, connection.prepare(sql::put_slot));
  KORVALA_TRY_VOID(statement.bind_int64(1, slot_index));
  KORVALA_TRY_VOID(statement.bind_blob(2, salt));
  KORVALA_TRY_VOID(statement.bind_blob(3, nonce));
  KORVALA_TRY_VOID(statement.bind_blob(4, wrapped));
  return statement.run();
}

Expected<void, VaultError> write_filler_records(SqliteConnection& connection,
                                                const Uuid& vault_id) {
  // Not stored or wrapped in a slot, so once this function returns the filler records cannot be
  // opened.
  KORVALA_TRY(throw_away_key, new_master_key());
  const EncryptedRecordHeaderEnvelope envelope;  // "isSentinel" false and nothing else
  for (std::size_t i = 0; i < filler_record_count; ++i) {
    // A new id for each filler also gives it its own subkeys and keeps the rows from replacing one
    // another.
    KORVALA_TRY(record_id, new_uuid_v4());
    KORVALA_TRY(secret, random_bytes(filler_secret_size));
    KORVALA_TRY_VOID(write_vault_record(connection, record_id, 1, envelope, secret,
                                        throw_away_key.bytes(), vault_id));
  }
  return {};
}

}  // namespace korvala
