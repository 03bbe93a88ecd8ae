// The vault session: creating a vault file, opening and unlocking it into a partition,
// reopening with a known key, the decoy slot, and clearing and locking the session.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "korvala/common/atomic_file.h"
#include "korvala/common/thread_slices.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_file.h"
#include "summary_part_opener.h"
#include "vault_file_ops.h"

namespace korvala {

namespace {

// Creates, opens, unlocks and locks a vault whose two key slots can each wrap the master key of
// one partition. Unlocking reads the vault's identity and derivation parameters, derives a key per
// slot, and passes the unwrapped master key to load_vault_summaries, which opens the record rows
// in parallel before it fills in key and summaries. That session state is reached through the
// engine's with_state. Verifying a password, copying the key and setting a decoy need an earlier
// unlock; reopening and recovery start from a master key instead. Creation completes a file beside
// the target before replacing it.
VaultError error_of(VaultError::Kind kind) { return VaultError::of(kind); }
VaultError invalid_format() { return error_of(VaultError::Kind::InvalidFormat); }

// --- Loading records ------------------------------------------------------------------------

struct RecordRow {
  Uuid id{};
  bool id_valid = false;
  std::int64_t revision = 0;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
};

struct OpenedRecord {
  enum class Kind : std::uint8_t { Skip, Sentinel, Item };
  Kind kind = Kind::Skip;
  std::optional<std::int32_t> slot_index;
  std::optional<VaultItemSummary> summary;
};

// Leaves `out` at Skip for a row that does not decode, so a wrong key and a damaged row look alike
// to the caller. Results go only through `out`, which lets threads work on distinct rows with one
// opener each.
void open_record(const RecordRow& row, SummaryPartOpener& opener, OpenedRecord& out) {
  if (!row.id_valid) return;
  // Another partition's record, a filler, or damage: passed over without a trace.
  const auto plaintext = opener.open(row.id, row.revision, row.nonce, row.ciphertext);
  if (!plaintext) return;
  auto envelope = deserialize_record_envelope(*plaintext);
  if (!envelope) return;
  if (envelope->isSentinel) {
    out.kind = OpenedRecord::Kind::Sentinel;
    out.slot_index = envelope->slotIndex;
    return;
  }
  // A summary naming another id would alias that item (its secret, its row on save);
  // ids must stay unique, so such a record is passed over like one that does not read.
  if (envelope->summary && envelope->summary->id == row.id) {
    out.kind = OpenedRecord::Kind::Item;
    out.summary = std::move(envelope->summary);
  }
}

// Rows per thread when a batch is opened in parallel.
constexpr std::size_t kRowsPerThread = 64;
constexpr std::size_t kMaxOpenThreads = 8;

// --- Slots --------------------------------------------------------------------------------

const KeySlotRow* find_slot(const std::vector<KeySlotRow>& rows, std::int32_t index) {
  for (const auto& row : rows) {
    if (row.slot_index == index) return &row;
  }
  return nullptr;
}

// Whether the password (and keyfile) open this slot row. Only a derivation failure is an
// error; a slot that does not open is a plain false.
Expected<bool, VaultError> slot_opens(const KeySlotRow& row, ByteView password,
                                      std::optional<ByteView> keyfile, const Argon2idParams& params,
                                      const Uuid& vault_id) {
  KORVALA_TRY(kek, argon2id_derive_kek(password, row.salt, keyfile, params));
  // The vault id and slot index go in as additional authenticated data, so a wrapped key copied
  // from another vault or moved to the other slot fails to open even with the right password.
  auto opened = aes_gcm_open(row.nonce, row.wrapped_key, kek.bytes(),
                             slot_aad(vault_id, static_cast<std::uint32_t>(row.slot_index)), true);
  return opened.has_value();
}

}  // namespace

// --- Engine lifetime ----------------------------------------------------------------------

VaultEngine::~VaultEngine() { drop_vault_engine(*this); }

VaultEngineHandle new_vault_engine(std::filesystem::path path) {
  return std::make_shared<VaultEngine>(std::move(path));
}

VaultEngineHandle new_read_only_vault_engine(std::filesystem::path path) {
  VaultEngineHandle engine = new_vault_engine(std::move(path));
  engine->with_state([](VaultEngineState& state) { state.read_only = true; });
  return engine;
}

void drop_vault_engine(VaultEngine& engine) noexcept { lock_vault(engine); }

// Ends the unlocked session but keeps the connection, vault id and derivation parameters, so the
// next unlock can reuse the open database; lock_vault adds the closing. The key is wiped before
// the optional is reset, while its memory can still be reached.
void clear_session_state(VaultEngineState& state) noexcept {
  if (state.master_key) {
    unlock_and_wipe_secret(*state.master_key);
    state.master_key.reset();
  }
  state.unlocked_slot.reset();
  state.is_decoy_partition = false;
  state.sentinel_found = false;
  state.summaries.clear();
}

void lock_vault(VaultEngine& engine) noexcept {
  engine.with_state([](VaultEngineState& state) noexcept {
    clear_session_state(state);
    state.connection.reset();  // flushes the statement cache, then closes
  });
}

bool is_vault_unlocked(VaultEngine& engine) noexcept {
  return engine.with_state([](VaultEngineState& state) { return state.master_key.has_value(); });
}

// --- Opening and loading ------------------------------------------------------------------

Expected<void, VaultError> open_vault_file(const std::filesystem::path& path,
                                           VaultEngineState& state) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return unexpected(invalid_format());

  if (!state.connection) {
    if (state.read_only) {
      KORVALA_TRY(connection, SqliteConnection::open_read_only(path));
      state.connection = std::move(connection);
    } else {
      vault_file_ops::remove_stale_creation_temporaries(path);
      KORVALA_TRY(connection, SqliteConnection::open(path, /*create=*/false));
      state.connection = std::move(connection);
    }
  }
  SqliteConnection& connection = *state.connection;
  if (!connection.exec(sql_secure_delete)) return unexpected(invalid_format());
  // Not every SQLite build has these defaults (foreign keys are off in Debian's); a
  // vault must always run with them. A read-only connection writes nothing, so only the
  // first, which also tells a database from any other file, applies to it.
  if (!state.read_only && !connection.exec(sql_connection_settings)) {
    return unexpected(invalid_format());
  }

  KORVALA_TRY(magic, get_vault_meta(connection, meta_key_magic));
  // The four-iterator form compares lengths as well, so a stored value that is merely a prefix of
  // the magic, or longer than it, is refused.
  if (!magic || !std::equal(magic->begin(), magic->end(), vault_magic.begin(), vault_magic.end())) {
    return unexpected(invalid_format());
  }
  KORVALA_TRY(vault_id_bytes, get_vault_meta(connection, meta_key_vault_uuid));
  if (!vault_id_bytes || vault_id_bytes->size() != 16) return unexpected(invalid_format());
  KORVALA_TRY(kdf_bytes, get_vault_meta(connection, meta_key_kdf_params));
  if (!kdf_bytes) return unexpected(invalid_format());
  auto params = deserialize_argon2id_params(*kdf_bytes);
  if (!params) return unexpected(invalid_format());

  Uuid vault_id{};
  std::copy(vault_id_bytes->begin(), vault_id_bytes->end(), vault_id.begin());
  // Stored only after every check has passed, so a failed open leaves the previous id and
  // parameters in place. The unlocking callers dereference vault_uuid right after success and rely
  // on this assignment.
  state.vault_uuid = vault_id;
  state.kdf_params = *params;
  return {};
}

// Tries every record row with one key and replaces the session's partition with what was found.
// Results are gathered in locals and moved into the state only after the last row, so an error
// midway leaves the key and summaries as they were. Finding no sentinel is not an error here:
// callers that bring a bare key check sentinel_found themselves.
Expected<UnlockOutcome, VaultError> load_vault_summaries(VaultEngineState& state,
                                                         LockedSecret master_key,
                                                         std::optional<std::int32_t> unlocked_slot,
                                                         bool is_decoy_partition,
                                                         const Uuid& vault_id) {
  check(state.connection != nullptr, "loading a partition without a connection");
  KORVALA_TRY(statement, state.connection->prepare(sql::select_record_summaries));

  // Rows are read in batches and opened in parallel, then applied in row order, so the
  // sentinel rules see the rows as SQLite returned them and memory stays bounded.
  constexpr std::size_t kBatch = 4096;
  KORVALA_TRY(prk, master_key_prk(master_key.bytes()));
  SummaryMap summaries;
  bool sentinel_found = false;
  Uuid sentinel_id{};
  // A password unlock passes its slot in and keeps it; with a bare key this is empty, and the
  // first sentinel carrying an index supplies it.
  std::optional<std::int32_t> slot = unlocked_slot;
  std::vector<RecordRow> rows;
  std::vector<OpenedRecord> opened;
  bool done = false;
  while (!done) {
    rows.clear();
    // Either the batch fills up or step reports the end. 10000 rows come as 4096, 4096 and 1808;
    // exactly 4096 rows need a second pass with an empty batch, because the end shows only on the
    // next step.
    while (rows.size() < kBatch) {
      KORVALA_TRY(has_row, statement.step());
      if (!has_row) {
        done = true;
        break;
      }
      const auto id = statement.column_blob(0);
      const auto revision = statement.column_int64(1);
      const auto nonce = statement.column_blob(2);
      const auto ciphertext = statement.column_blob(3);
      if (!id || !revision || !nonce || !ciphertext) {
        return unexpected(VaultError::sqlite("vault_records column of the wrong type"));
      }
      RecordRow& row = rows.emplace_back();
      row.id_valid = id->size() == 16;
      if (row.id_valid) std::copy(id->begin(), id->end(), row.id.begin());
      row.revision = *revision;
      row.nonce.assign(nonce->begin(), nonce->end());
      row.ciphertext.assign(ciphertext->begin(), ciphertext->end());
    }
    // Clearing before the resize resets every entry: resize alone would keep Item or Sentinel
    // results of the previous batch, and open_record writes nothing for a skipped row. The full
    // size is set before the threads start, so no element moves under them.
    opened.clear();
    opened.resize(rows.size());
    const auto contexts_ready = run_in_slices(rows.size(), kRowsPerThread, kMaxOpenThreads,
                                              [&](std::size_t first, std::size_t last) {
                                                // One opener per slice, built from the shared prk:
                                                // threads do not share an opener's state, and the
                                                // prk is computed once for the whole load.
                                                SummaryPartOpener opener(prk.bytes(), vault_id);
                                                if (!opener.ready()) return false;
                                                for (std::size_t i = first; i < last; ++i) {
                                                  open_record(rows[i], opener, opened[i]);
                                                }
                                                return true;
                                              });
    const bool contexts_failed =
        std::find(contexts_ready.begin(), contexts_ready.end(), false) != contexts_ready.end();
    // A slice without a ready opener leaves its rows at Skip, so going on would show a partition
    // with records missing; the whole load fails instead.
    if (contexts_failed) return unexpected(VaultError(CryptoError::of(CryptoError::Kind::Hkdf)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      OpenedRecord& record = opened[i];
      if (record.kind == OpenedRecord::Kind::Sentinel) {
        // A later sentinel replaces the id of an earlier one, while the slot keeps the first index
        // it got.
        sentinel_found = true;
        sentinel_id = rows[i].id;
        if (!slot && record.slot_index) slot = record.slot_index;
      } else if (record.kind == OpenedRecord::Kind::Item) {
        summaries.insert_or_assign(rows[i].id, std::move(*record.summary));
      }
    }
  }

  // Trashed items stay in the map but out of the count, so with five items of which two are in the
  // trash the outcome reports 3.
  std::uint64_t count = 0;
  for (const auto& [id, summary] : summaries) {
    if (!summary.isTrashed) ++count;
  }
  // No step from here on returns an error, so key, slot, flags and summaries change together. The
  // old key is wiped explicitly before the move replaces it.
  if (state.master_key) unlock_and_wipe_secret(*state.master_key);
  state.master_key = std::move(master_key);
  state.unlocked_slot = slot;
  state.is_decoy_partition = is_decoy_partition;
  state.sentinel_found = sentinel_found;
  if (sentinel_found) state.sentinel_record_id = sentinel_id;
  state.summaries = std::move(summaries);
  return UnlockOutcome{count, vault_id, is_decoy_partition};
}

// --- Unlocking ----------------------------------------------------------------------------

Expected<UnlockOutcome, VaultError> unlock_with_password(VaultEngine& engine,
                                                         std::string_view password,
                                                         std::optional<ByteView> keyfile) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<UnlockOutcome, VaultError> {
    // The old session ends before anything can fail, so a wrong password leaves the engine without
    // a master key rather than on the former partition.
    clear_session_state(state);
    KORVALA_TRY_VOID(open_vault_file(engine.path(), state));
    const Uuid vault_id = *state.vault_uuid;
    KORVALA_TRY(slots, read_key_slots(*state.connection));
    // A vault holds two slots with or without a decoy, since creation fills an unused one through
    // write_filler_slot; another count means the file is not a valid vault.
    if (slots.size() != 2) return unexpected(invalid_format());

    // Slots are tried in the order read, and the first that yields a 32-byte key is used. A failed
    // open, an unreadable payload or a wrong key length moves on to the next slot, and only when
    // both are exhausted does the caller get InvalidCredentials. A derivation failure ends the
    // loop at once.
    for (const KeySlotRow& row : slots) {
      KORVALA_TRY(kek,
                  argon2id_derive_kek(text_bytes(password), row.salt, keyfile, state.kdf_params));
      auto plaintext =
          aes_gcm_open(row.nonce, row.wrapped_key, kek.bytes(),
                       slot_aad(vault_id, static_cast<std::uint32_t>(row.slot_index)), true);
      unlock_and_wipe_secret(kek);
      if (!plaintext) continue;
      auto payload = deserialize_slot_payload(*plaintext);
      // The raw plaintext contains the master key, so it is wiped before the test below, even when
      // the payload turns out to be unreadable.
      wipe_byte_vector(*plaintext);
      if (!payload) continue;
      if (payload->masterKey.size() != 32) continue;  // the payload wipes itself
      LockedSecret key = locked_secret_new(payload->masterKey);
      wipe_byte_vector(payload->masterKey);
      return load_vault_summaries(state, std::move(key), row.slot_index, payload->isDecoyPartition,
                                  vault_id);
    }
    return unexpected(error_of(VaultError::Kind::InvalidCredentials));
  });
}

Expected<UnlockOutcome, VaultError> reopen_with_master_key(VaultEngine& engine,
                                                           ByteView master_key) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<UnlockOutcome, VaultError> {
    clear_session_state(state);
    KORVALA_TRY_VOID(open_vault_file(engine.path(), state));
    const Uuid vault_id = *state.vault_uuid;
    KORVALA_TRY(outcome, load_vault_summaries(state, locked_secret_new(master_key), std::nullopt,
                                              false, vault_id));
    // A key that belongs to no partition still loads without error, since rows that do not open
    // are skipped; the sentinel is the proof that it fits. Without one, the key just stored is
    // cleared again.
    if (!state.sentinel_found) {
      clear_session_state(state);
      return unexpected(error_of(VaultError::Kind::InvalidCredentials));
    }
    return outcome;
  });
}

// Checks the password against the slot this session was unlocked with, not against both, so the
// other partition's password gives false. The session state is left alone. A wrong password is a
// plain value; errors mean a locked engine, slots that cannot be read or found, or a failed
// derivation.
Expected<bool, VaultError> verify_master_password(VaultEngine& engine, std::string_view password,
                                                  std::optional<ByteView> keyfile) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<bool, VaultError> {
    if (!state.master_key || !state.unlocked_slot) {
      return unexpected(error_of(VaultError::Kind::Locked));
    }
    check(state.connection != nullptr, "unlocked engine without a connection");
    if (!state.vault_uuid) return unexpected(invalid_format());
    KORVALA_TRY(slots, read_key_slots(*state.connection));
    const KeySlotRow* row = find_slot(slots, *state.unlocked_slot);
    if (row == nullptr) return unexpected(invalid_format());
    return slot_opens(*row, text_bytes(password), keyfile, state.kdf_params, *state.vault_uuid);
  });
}

// Proves the key by its sentinel, then wraps the same master key under the new password in the
// slot the sentinel names. The records need no rewriting, since their key does not change.
Expected<UnlockOutcome, VaultError> recover_with_master_key(VaultEngine& engine,
                                                            ByteView master_key,
                                                            std::string_view new_password,
                                                            std::optional<ByteView> keyfile) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<UnlockOutcome, VaultError> {
    clear_session_state(state);
    // The inner lambda makes every early return, including those inside the KORVALA_TRY macros,
    // pass the single clean-up below, so no failure leaves the key loaded.
    auto outcome = [&]() -> Expected<UnlockOutcome, VaultError> {
      KORVALA_TRY_VOID(open_vault_file(engine.path(), state));
      const Uuid vault_id = *state.vault_uuid;
      // Only a full-length key can be a partition's; anything else opens nothing.
      if (master_key.size() != 32) {
        return unexpected(error_of(VaultError::Kind::InvalidCredentials));
      }
      KORVALA_TRY(loaded, load_vault_summaries(state, locked_secret_new(master_key), std::nullopt,
                                               false, vault_id));
      if (!state.sentinel_found || !state.unlocked_slot) {
        return unexpected(error_of(VaultError::Kind::InvalidCredentials));
      }
      const std::int32_t slot = *state.unlocked_slot;
      SqliteConnection& connection = *state.connection;
      KORVALA_TRY(slots, read_key_slots(connection));
      // Unlocking tries the slots in index order: a new password that opens the other slot
      // too would open one partition where the user means the other.
      if (const KeySlotRow* other = find_slot(slots, 1 - slot)) {
        KORVALA_TRY(opens_other, slot_opens(*other, text_bytes(new_password), keyfile,
                                            state.kdf_params, vault_id));
        if (opens_other) return unexpected(error_of(VaultError::Kind::DecoyMatchesPrimary));
      }
      // The slot is overwritten only after both checks, so a refused key or password leaves the
      // old slot as it was.
      KORVALA_TRY_VOID(write_key_slot(connection, slot, text_bytes(new_password), keyfile,
                                      state.master_key->bytes(), false, vault_id,
                                      state.kdf_params));
      return loaded;
    }();
    if (!outcome) clear_session_state(state);
    return outcome;
  });
}

Expected<LockedSecret, VaultError> copy_master_key(VaultEngine& engine) {
  return engine.with_state([](VaultEngineState& state) -> Expected<LockedSecret, VaultError> {
    // A decoy session gets the same Locked answer as a locked engine, so the error alone does not
    // tell the caller which of the two it met.
    if (!state.master_key || state.is_decoy_partition) {
      return unexpected(error_of(VaultError::Kind::Locked));
    }
    return locked_secret_new(state.master_key->bytes());
  });
}

// Needs a session on the primary partition and its current password, then gives the other slot a
// new master key under the decoy password. Existing records are sealed under other keys, so the
// decoy partition starts with nothing but its sentinel.
Expected<void, VaultError> set_decoy_password(VaultEngine& engine, std::string_view decoy_password,
                                              std::string_view current_primary_password,
                                              std::optional<ByteView> keyfile) {
  if (decoy_password.empty()) return unexpected(error_of(VaultError::Kind::InvalidCredentials));
  // Unlocking stops at the first slot that opens, so equal passwords could hide one partition
  // behind the other.
  if (decoy_password == current_primary_password) {
    return unexpected(error_of(VaultError::Kind::DecoyMatchesPrimary));
  }
  return engine.with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    if (state.is_decoy_partition || !state.master_key || !state.unlocked_slot) {
      return unexpected(error_of(VaultError::Kind::Locked));
    }
    check(state.connection != nullptr, "unlocked engine without a connection");
    if (!state.vault_uuid) return unexpected(invalid_format());
    const Uuid vault_id = *state.vault_uuid;
    SqliteConnection& connection = *state.connection;
    KORVALA_TRY(slots, read_key_slots(connection));
    const KeySlotRow* row = find_slot(slots, *state.unlocked_slot);
    if (row == nullptr) return unexpected(invalid_format());
    KORVALA_TRY(opens, slot_opens(*row, text_bytes(current_primary_password), keyfile,
                                  state.kdf_params, vault_id));
    if (!opens) return unexpected(error_of(VaultError::Kind::InvalidCredentials));

    KORVALA_TRY(decoy_key, new_master_key());
    // Slot indices are 0 and 1, so a primary in slot 1 gives 1 - 1 = 0 and one in slot 0 gives 1.
    const std::int32_t decoy_slot = 1 - *state.unlocked_slot;
    KORVALA_TRY_VOID(write_key_slot(connection, decoy_slot, text_bytes(decoy_password),
                                    std::nullopt, decoy_key.bytes(), true, vault_id,
                                    state.kdf_params));
    KORVALA_TRY(sentinel,
                write_sentinel_record(connection, decoy_key.bytes(), decoy_slot, vault_id));
    (void)sentinel;
    return {};
  });
}

// --- Creating -----------------------------------------------------------------------------

namespace {

struct PrimaryPartition {
  LockedSecret master_key;
  std::int32_t slot = 0;
  Uuid sentinel_id{};
};

// Every row of a new vault, in the order they are written, each committing by itself.
Expected<PrimaryPartition, VaultError> write_new_vault_rows(SqliteConnection& connection,
                                                            ByteView master_password,
                                                            std::optional<ByteView> keyfile,
                                                            std::optional<std::string_view> decoy) {
  // The page size comes before the script because SQLite applies it directly only while the
  // database has no pages yet.
  KORVALA_TRY_VOID(connection.exec(vault_page_size_pragma));
  KORVALA_TRY_VOID(connection.exec(vault_creation_script));
  KORVALA_TRY(vault_id, new_uuid_v4());
  const Argon2idParams params = new_vault_argon2id_params();

  KORVALA_TRY_VOID(put_vault_meta(connection, meta_key_magic, text_bytes(vault_magic)));
  KORVALA_TRY_VOID(put_vault_meta(connection, meta_key_vault_uuid, vault_id));
  KORVALA_TRY_VOID(
      put_vault_meta(connection, meta_key_kdf_params, text_bytes(argon2id_params_json(params))));

  KORVALA_TRY(choice, random_bytes(1));
  PrimaryPartition primary;
  // The low bit of one random byte picks the primary slot: 0x5A gives slot 0 and 0x5B gives slot
  // 1. The position of a slot therefore does not tell which partition is the primary one.
  primary.slot = static_cast<std::int32_t>(choice[0] & 1);
  KORVALA_TRY(primary_key, new_master_key());
  primary.master_key = std::move(primary_key);
  KORVALA_TRY_VOID(write_key_slot(connection, primary.slot, master_password, keyfile,
                                  primary.master_key.bytes(), false, vault_id, params));
  KORVALA_TRY(sentinel_id, write_sentinel_record(connection, primary.master_key.bytes(),
                                                 primary.slot, vault_id));
  primary.sentinel_id = sentinel_id;

  const std::int32_t other = 1 - primary.slot;
  if (decoy) {
    KORVALA_TRY(decoy_key, new_master_key());
    // The keyfile never protects the decoy slot.
    KORVALA_TRY_VOID(write_key_slot(connection, other, text_bytes(*decoy), std::nullopt,
                                    decoy_key.bytes(), true, vault_id, params));
    KORVALA_TRY(decoy_sentinel,
                write_sentinel_record(connection, decoy_key.bytes(), other, vault_id));
    (void)decoy_sentinel;
  } else {
    KORVALA_TRY_VOID(write_filler_slot(connection, other));
  }
  KORVALA_TRY_VOID(write_filler_records(connection, vault_id));
  return primary;
}

VaultError io_error(int error_number) { return VaultError::io(os_error_text(error_number)); }

}  // namespace

Expected<VaultEngineHandle, VaultError> create_vault(
    const std::filesystem::path& path, std::string_view master_password,
    std::optional<ByteView> keyfile, std::optional<std::string_view> decoy_password) {
  std::optional<std::string_view> decoy;
  if (decoy_password) {
    // Surrounding white space is trimmed from the decoy, and a blank one counts as absent: "  sun
    // " becomes "sun", while "   " gives a vault without a decoy. The trimmed form is what gets
    // compared and written.
    const std::string_view trimmed = unicode::trim_white_space(*decoy_password);
    if (!trimmed.empty()) decoy = trimmed;
  }
  if (decoy && *decoy == master_password) {
    return unexpected(error_of(VaultError::Kind::DecoyMatchesPrimary));
  }

  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return unexpected(io_error(error.value()));
  }
  // Both cases are refused before any file is written: rename cannot put a file over a directory,
  // and a path ending in a separator has no file name to build the temporary from.
  if (std::filesystem::is_directory(path, error)) return unexpected(io_error(EISDIR));
  if (path.filename().empty()) return unexpected(io_error(EISDIR));

  vault_file_ops::remove_stale_creation_temporaries(path);

  VaultEngineHandle engine = new_vault_engine(path);
  auto created = engine->with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    // Built under a temporary name and renamed over `path` only when every row is
    // written: a failure must not cost the user the vault that is there now.
    auto temporary = vault_file_ops::create_temporary_file(folder, path.filename().string());
    if (!temporary) return unexpected(VaultError::io(std::move(temporary).error()));
    const std::filesystem::path temporary_path = *temporary;
    // Serves each failure up to and including the rename; after that the temporary name no longer
    // exists. Its own failures are ignored so that the caller sees the error that led here.
    auto discard_temporary = [&] {
      (void)vault_file_ops::remove_file_if_present(temporary_path);
      std::filesystem::path journal = temporary_path;
      journal += "-journal";
      (void)vault_file_ops::remove_file_if_present(journal);
    };

    auto connection = SqliteConnection::open(temporary_path, /*create=*/true);
    if (!connection) {
      discard_temporary();
      return unexpected(std::move(connection).error());
    }
    auto primary = write_new_vault_rows(**connection, text_bytes(master_password), keyfile, decoy);
    // Closed whether or not the rows were written, because the file must be out of use before it
    // is deleted or renamed. A close error counts as a failed build, and if both fail the row
    // error is the one reported.
    auto closed = (*connection)->close();
    connection->reset();
    if (!primary || !closed) {
      discard_temporary();
      return unexpected(!primary ? std::move(primary).error() : std::move(closed).error());
    }

    // SQLite would play a stale hot journal of the old file back into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::filesystem::path leftover = path;
      leftover += suffix;
      auto removed = vault_file_ops::remove_file_if_present(leftover);
      if (!removed) {
        discard_temporary();
        return unexpected(VaultError::io(std::move(removed).error()));
      }
    }
    // Source and target share a folder, so the rename replaces the old vault in one step: whoever
    // opens `path` finds either the old file or the finished one.
    auto renamed = vault_file_ops::rename_over(temporary_path, path);
    if (!renamed) {
      discard_temporary();
      return unexpected(VaultError::io(std::move(renamed).error()));
    }
    auto synced = vault_file_ops::sync_folder(folder);
    if (!synced) return unexpected(VaultError::io(std::move(synced).error()));

    // A fresh connection on the real name: SQLite names its journal after the path it
    // was opened with.
    KORVALA_TRY_VOID(open_vault_file(path, state));
    // open_vault_file has set the connection, id and parameters; these lines add the rest of what
    // load_vault_summaries would have stored. The returned engine is thus already unlocked on an
    // empty partition, without a second key derivation.
    state.master_key = std::move(primary->master_key);
    state.unlocked_slot = primary->slot;
    state.is_decoy_partition = false;
    state.sentinel_found = true;
    state.sentinel_record_id = primary->sentinel_id;
    state.summaries.clear();
    return {};
  });
  if (!created) return unexpected(std::move(created).error());
  return engine;
}

}  // namespace korvala
