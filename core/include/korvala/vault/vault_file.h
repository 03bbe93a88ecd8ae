// The vault file: its creation script, the statements the engine runs, and the row-level
// operations on meta rows, key slots and records.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvala/crypto/sealing.h"
#include "korvala/expected.h"
#include "korvala/vault/sqlite_store.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_error.h"
#include "korvala/vault/vault_records_json.h"

namespace korvala {

// The "magic" meta value: the file format and its version.
inline constexpr std::string_view vault_magic = "KRVVAULT1";

inline constexpr std::string_view meta_key_magic = "magic";
inline constexpr std::string_view meta_key_vault_uuid = "vault_uuid";
inline constexpr std::string_view meta_key_kdf_params = "kdf_params";

// Record rows seal about 2.1 KB each; 16 KiB pages keep several rows per page. Runs on the
// creating connection before anything else.
inline constexpr const char* vault_page_size_pragma = "PRAGMA page_size = 16384;";

inline constexpr const char* vault_creation_script =
    "PRAGMA journal_mode = DELETE;\n"
    "PRAGMA synchronous = FULL;\n"
    "PRAGMA secure_delete = ON;\n"
    "PRAGMA foreign_keys = ON;\n"
    "CREATE TABLE vault_meta (\n"
    "  key TEXT PRIMARY KEY NOT NULL,\n"
    "  val BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE vault_slots (\n"
    "  slot_index INTEGER PRIMARY KEY NOT NULL,\n"
    "  salt BLOB NOT NULL,\n"
    "  nonce BLOB NOT NULL,\n"
    "  wrapped_key BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE vault_records (\n"
    "  record_id BLOB PRIMARY KEY NOT NULL,\n"
    "  revision INTEGER NOT NULL,\n"
    "  summary_nonce BLOB NOT NULL,\n"
    "  summary_ct BLOB NOT NULL,\n"
    "  secret_nonce BLOB NOT NULL,\n"
    "  secret_ct BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE vault_attachments (\n"
    "  attachment_id BLOB NOT NULL,\n"
    "  record_id BLOB NOT NULL,\n"
    "  chunk_index INTEGER NOT NULL,\n"
    "  nonce BLOB NOT NULL,\n"
    "  chunk_ct BLOB NOT NULL,\n"
    "  PRIMARY KEY (attachment_id, chunk_index)\n"
    ");\n";

// Settings every opened vault connection runs, the first of them also telling whether
// the file is a database at all.
inline constexpr const char* sql_secure_delete = "PRAGMA secure_delete = ON;";
inline constexpr const char* sql_connection_settings =
    "PRAGMA journal_mode = DELETE;\n"
    "PRAGMA synchronous = FULL;\n"
    "PRAGMA foreign_keys = ON;\n";

namespace sql {
inline constexpr std::string_view select_meta =
    "SELECT val FROM vault_meta WHERE key = ?1 LIMIT 1;";
inline constexpr std::string_view put_meta =
    "INSERT OR REPLACE INTO vault_meta (key, val) VALUES (?1, ?2);";
inline constexpr std::string_view select_slots =
    "SELECT slot_index, salt, nonce, wrapped_key FROM vault_slots ORDER BY slot_index ASC;";
inline constexpr std::string_view put_slot =
    "INSERT OR REPLACE INTO vault_slots (slot_index, salt, nonce, wrapped_key) VALUES (?1, ?2, "
    "?3, ?4);";
inline constexpr std::string_view put_record =
    "INSERT OR REPLACE INTO vault_records (record_id, revision, summary_nonce, summary_ct, "
    "secret_nonce, secret_ct) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
inline constexpr std::string_view select_record_summaries =
    "SELECT record_id, revision, summary_nonce, summary_ct FROM vault_records;";
inline constexpr std::string_view select_record_secret =
    "SELECT revision, secret_nonce, secret_ct FROM vault_records WHERE record_id = ?1 LIMIT 1;";
inline constexpr std::string_view record_exists =
    "SELECT 1 FROM vault_records WHERE record_id = ?1 LIMIT 1;";
inline constexpr std::string_view delete_item_attachments =
    "DELETE FROM vault_attachments WHERE record_id = ?1;";
inline constexpr std::string_view delete_record = "DELETE FROM vault_records WHERE record_id = ?1;";
inline constexpr std::string_view put_chunk =
    "INSERT OR REPLACE INTO vault_attachments (attachment_id, record_id, chunk_index, nonce, "
    "chunk_ct) VALUES (?1, ?2, ?3, ?4, ?5);";
inline constexpr std::string_view select_chunks =
    "SELECT chunk_index, nonce, chunk_ct FROM vault_attachments WHERE attachment_id = ?1 AND "
    "record_id = ?2 ORDER BY chunk_index ASC;";
// Scoped to the owning item: an attachment id alone could name another item's rows.
inline constexpr std::string_view delete_attachment =
    "DELETE FROM vault_attachments WHERE attachment_id = ?1 AND record_id = ?2;";
}  // namespace sql

// One vault_slots row as read.
struct KeySlotRow {
  std::int32_t slot_index = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> wrapped_key;
};

// Sizes of the rows a new vault holds.
inline constexpr std::size_t slot_salt_size = 16;
inline constexpr std::size_t slot_wrapped_key_size = 272;
inline constexpr std::size_t filler_record_count = 8;
inline constexpr std::size_t sentinel_secret_size = 64;
inline constexpr std::size_t filler_secret_size = 128;

Expected<void, VaultError> put_vault_meta(SqliteConnection& connection, std::string_view key,
                                          ByteView value);
// nullopt when the key has no row; every database failure is InvalidFormat.
Expected<std::optional<std::vector<std::uint8_t>>, VaultError> get_vault_meta(
    SqliteConnection& connection, std::string_view key);
// Every row in ascending slot_index (any count); every failure is InvalidFormat.
Expected<std::vector<KeySlotRow>, VaultError> read_key_slots(SqliteConnection& connection);

// Refuses (InvalidFormat) parameters below the slot floor, so a tampered "kdf_params"
// cannot make a newly written slot cheap to guess.
Expected<void, VaultError> write_key_slot(SqliteConnection& connection, std::int32_t slot_index,
                                          ByteView password, std::optional<ByteView> keyfile,
                                          ByteView master_key, bool is_decoy_partition,
                                          const Uuid& vault_id, const Argon2idParams& params);
// `revision` is at least 1. The caller owns and wipes `secret_plaintext`.
Expected<void, VaultError> write_vault_record(SqliteConnection& connection, const Uuid& record_id,
                                              std::int64_t revision,
                                              const EncryptedRecordHeaderEnvelope& envelope,
                                              ByteView secret_plaintext, ByteView master_key,
                                              const Uuid& vault_id);
Expected<Uuid, VaultError> write_sentinel_record(SqliteConnection& connection, ByteView master_key,
                                                 std::int32_t slot_index, const Uuid& vault_id);

// Creation only: a slot row of random bytes that no password opens, and the filler
// records sealed under a throw-away key.
Expected<void, VaultError> write_filler_slot(SqliteConnection& connection, std::int32_t slot_index);
Expected<void, VaultError> write_filler_records(SqliteConnection& connection, const Uuid& vault_id);

}  // namespace korvala
