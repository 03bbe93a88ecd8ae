// The item store: list, read, save and delete the items of the open partition.
#include "korvala/vault/item_store.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "item_record.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/vault_file.h"
#include "summary_ranking.h"

namespace korvala {

namespace item_record {

// Keeps the items of an unlocked vault in two places: sealed rows in the database, and a cache of
// summaries in the engine state. Listing needs only the cache, while reading a secret checks the
// cache first and then decrypts the row. Writes go through one transaction per call, and the cache
// is changed only after the commit, so a failed write leaves both as they were. Operations run
// inside with_state and report Locked when the master key is missing. Saving also maintains
// revisions, timestamps and the password history.
Expected<Unlocked, VaultError> require_unlocked(VaultEngineState& state) {
  if (!state.master_key) return unexpected(locked());
  // With a key present, a missing connection is a broken invariant of the engine, so it is checked
  // rather than reported as Locked.
  check(state.connection != nullptr, "unlocked engine without a connection");
  LockedSecret key = locked_secret_new(state.master_key->bytes());
  if (!state.vault_uuid) return unexpected(locked());
  // The key is an own copy, but the connection is a reference, so the returned value must not
  // outlive the connection held by the engine state.
  return Unlocked{std::move(key), *state.connection, *state.vault_uuid};
}

Expected<std::int64_t, VaultError> next_revision(std::int64_t revision) {
  // Adding one to the largest value would overflow a signed integer, which is undefined.
  // 9223372036854775806 still passes and gives the maximum; the maximum itself is refused.
  if (revision == std::numeric_limits<std::int64_t>::max()) {
    return unexpected(VaultError::sqlite(std::string(revision_out_of_range_text)));
  }
  return revision + 1;
}

// The summary is moved into the envelope for the write and moved back afterwards, which avoids a
// copy. The caller's object is hollow in between, and it is handed back whether or not the write
// succeeded, because callers go on to use it.
Expected<void, VaultError> rewrite_item_record(SqliteConnection& connection,
                                               VaultItemSummary& summary,
                                               const VaultItemSecret& secret, ByteView master_key,
                                               const Uuid& vault_id) {
  SecretText secret_json = vault_item_secret_json(secret);
  EncryptedRecordHeaderEnvelope envelope;
  envelope.isSentinel = false;
  envelope.summary = std::move(summary);
  // The id and revision are read from the envelope, since summary has already been moved from. The
  // same revision later goes into the secret's authenticated data, so the row and the seal must
  // agree on it.
  auto written = write_vault_record(connection, envelope.summary->id, envelope.summary->revision,
                                    envelope, text_bytes(secret_json.view()), master_key, vault_id);
  summary = std::move(*envelope.summary);
  // SecretText wipes its buffer when it goes.
  return written;
}

}  // namespace item_record

namespace {

using item_record::locked;

// Looks in the table and not in the cache, so it also finds rows the cache does not hold. Inside a
// transaction it sees the rows written earlier in the same batch.
Expected<bool, VaultError> record_row_exists(SqliteConnection& connection, const Uuid& record_id) {
  KORVALA_TRY(statement, connection.prepare(sql::record_exists));
  KORVALA_TRY_VOID(statement.bind_blob(1, record_id));
  return statement.step();
}

}  // namespace

// list_summaries applies the same rule to the cached hot fields, so the two must change together.
bool include_in_list(const VaultItemSummary& summary, bool include_trashed) noexcept {
  return include_trashed || !summary.isTrashed;
}

// A strict ordering: two items with the same favourite flag and the same title key compare as
// equal, so a caller that needs a fixed order for them has to use a stable sort. The title keys
// are built anew on every comparison.
bool summary_order_favorites_title(const VaultItemSummary& a, const VaultItemSummary& b) {
  if (a.isFavorite != b.isFavorite) return a.isFavorite;
  return unicode::title_sort_key(a.title) < unicode::title_sort_key(b.title);
}

// Loads one row, derives a key for this record from the master key, decrypts the secret and parses
// it. It does not consult the cache, so callers that must stay within the listed items check that
// themselves.
Expected<VaultItemSecret, VaultError> read_vault_item_secret(SqliteConnection& connection,
                                                             const Uuid& record_id,
                                                             ByteView master_key,
                                                             const Uuid& vault_id) {
  KORVALA_TRY(statement, connection.prepare(sql::select_record_secret));
  KORVALA_TRY_VOID(statement.bind_blob(1, record_id));
  KORVALA_TRY(has_row, statement.step());
  if (!has_row) return unexpected(VaultError::item_not_found(record_id));
  const auto revision = statement.column_int64(0);
  const auto nonce = statement.column_blob(1);
  const auto ciphertext = statement.column_blob(2);
  // Each column comes back empty when it does not hold the expected type, and all three are needed
  // before anything can be decrypted.
  if (!revision || !nonce || !ciphertext) {
    return unexpected(VaultError::sqlite("vault_records column of the wrong type"));
  }
  KORVALA_TRY(subkey, derive_subkey(master_key, label_bytes(labels::secret_purpose), record_id));
  // The vault id, record id and revision are authenticated along with the ciphertext. Decryption
  // fails if any of them differs from the value used for sealing, for example when a secret is
  // copied into another record's row.
  KORVALA_TRY(
      plaintext,
      aes_gcm_open(*nonce, *ciphertext, subkey.bytes(),
                   secret_aad(vault_id, record_id, static_cast<std::uint64_t>(*revision)), true));
  auto secret = deserialize_vault_item_secret(std::span<const std::uint8_t>(plaintext));
  if (!secret) return unexpected(VaultError::sqlite(secret.error().message));
  return std::move(secret).value();
}

Expected<std::vector<VaultItemSummary>, VaultError> list_summaries(VaultEngine& engine,
                                                                   bool include_trashed) {
  return engine.with_state(
      [&](VaultEngineState& state) -> Expected<std::vector<VaultItemSummary>, VaultError> {
        if (!state.master_key) return unexpected(locked());
        // Favourites first, then the title rank (the cached title key's place), then the
        // slot. Ranks are small integers (below the most entries the cache has held since
        // they were made), so this is a counting sort over twice their range; visiting
        // slots in increasing order keeps full ties in the cache's order.
        const SummaryMap& summaries = state.summaries;
        const std::span<const SummaryHotFields> hot = summaries.hot_fields();
        const std::span<const std::uint32_t> ranks = summaries.title_ranks();
        const std::size_t count = hot.size();
        check(count < (std::size_t{1} << 31), "too many summaries");
        // The range is taken over all slots, trashed ones included, so that each slot's key is in
        // bounds whichever slots are listed. With an empty cache it stays 0 and the result is an
        // empty list.
        std::size_t rank_range = 0;
        for (const std::uint32_t rank : ranks)
          rank_range = std::max<std::size_t>(rank_range, rank + 1);
        // Favourites get the keys from 0 up to rank_range, the others the same span after it, so
        // every favourite sorts ahead of every other item.
        const auto key_of = [&](std::size_t slot) {
          return (hot[slot].is_favorite ? 0 : rank_range) + ranks[slot];
        };
        // The extra element leaves room for counting each key one place higher, which turns the
        // sums below into start positions.
        std::vector<std::uint32_t> next(2 * rank_range + 1, 0);
        std::size_t listed = 0;
        for (std::size_t slot = 0; slot < count; ++slot) {
          if (!include_trashed && hot[slot].is_trashed) continue;
          ++next[key_of(slot) + 1];
          ++listed;
        }
        // After this, next[key] is the first output place for that key. Take slot 0 with rank 1,
        // slot 1 as a favourite with rank 0 and slot 2 with rank 0: the range is 2, the keys are
        // 3, 0 and 2, and the sums are 0, 1, 1, 2, 3. The slots land at places 2, 0 and 1, giving
        // the order 1, 2, 0.
        for (std::size_t key = 1; key < next.size(); ++key) next[key] += next[key - 1];
        std::vector<std::uint32_t> slots(listed);
        for (std::size_t slot = 0; slot < count; ++slot) {
          // This filter must match the one in the counting pass, or places would be left unfilled
          // or written past the end.
          if (!include_trashed && hot[slot].is_trashed) continue;
          slots[next[key_of(slot)]++] = static_cast<std::uint32_t>(slot);
        }
        return ranking::copy_summaries(summaries, slots);
      });
}

Expected<VaultItemSecret, VaultError> get_item_secret(VaultEngine& engine, const Uuid& item_id) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<VaultItemSecret, VaultError> {
    if (!state.master_key || !state.vault_uuid) return unexpected(locked());
    check(state.connection != nullptr, "unlocked engine without a connection");
    // Only items in the cache can be read. The id of a row that is not listed gives
    // item_not_found, and no decryption is tried.
    if (!state.summaries.contains(item_id)) return unexpected(VaultError::item_not_found(item_id));
    return read_vault_item_secret(*state.connection, item_id, state.master_key->bytes(),
                                  *state.vault_uuid);
  });
}

// Takes the summary from the cache and only the secret from the database. If the secret cannot be
// read the whole call fails; a summary alone is never returned.
Expected<FullVaultItem, VaultError> get_item_with_secret(VaultEngine& engine, const Uuid& item_id) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<FullVaultItem, VaultError> {
    if (!state.master_key) return unexpected(locked());
    const auto found = state.summaries.find(item_id);
    if (found == state.summaries.end()) return unexpected(VaultError::item_not_found(item_id));
    if (!state.vault_uuid) return unexpected(locked());
    check(state.connection != nullptr, "unlocked engine without a connection");
    KORVALA_TRY(secret, read_vault_item_secret(*state.connection, item_id,
                                               state.master_key->bytes(), *state.vault_uuid));
    return FullVaultItem{found->second, std::move(secret)};
  });
}

// Saves a batch as a unit and returns one result per input, in input order, with the ids,
// revisions and times that were really stored. An item counts as an update when its id is in the
// cache or was saved earlier in the batch, and as new otherwise. An error on one item rolls back
// the whole batch.
Expected<std::vector<FullVaultItem>, VaultError> save_vault_items(
    VaultEngine& engine, std::vector<FullVaultItem> items) {
  return engine.with_state(
      [&](VaultEngineState& state) -> Expected<std::vector<FullVaultItem>, VaultError> {
        // Done before the transaction starts, so a locked engine is reported without touching the
        // database.
        KORVALA_TRY(unlocked, item_record::require_unlocked(state));
        std::vector<FullVaultItem> saved;
        saved.reserve(items.size());
        // Saves earlier in the batch count as stored for the later ones: where an id
        // went (a new item can be moved to a fresh id) and which result holds it last.
        std::unordered_map<Uuid, Uuid, UuidHash> moved_to;
        std::unordered_map<Uuid, std::size_t, UuidHash> saved_at;
        KORVALA_TRY_VOID(
            item_record::in_transaction(unlocked.connection, [&]() -> Expected<void, VaultError> {
              for (FullVaultItem& item : items) {
                VaultItemSummary& summary = item.summary;
                VaultItemSecret& secret = item.secret;
                // If new item A was stored as B, a later item in the batch that still says A is an
                // update of B, not a second new item.
                if (const auto moved = moved_to.find(summary.id); moved != moved_to.end()) {
                  summary.id = moved->second;
                }
                const double stamp = now_unix_millis();
                const VaultItemSummary* stored_summary = nullptr;
                const VaultItemSecret* earlier_secret = nullptr;
                // The batch is searched before the cache, because the cache still holds the state
                // from before the batch and its revision would be out of date.
                const auto earlier = saved_at.find(summary.id);
                if (earlier != saved_at.end()) {
                  stored_summary = &saved[earlier->second].summary;
                  earlier_secret = &saved[earlier->second].secret;
                } else if (const auto found = state.summaries.find(summary.id);
                           found != state.summaries.end()) {
                  stored_summary = &found->second;
                }
                if (stored_summary == nullptr) {
                  // A new item keeps a revision it brings along, such as 7, and anything below 1
                  // is raised to 1. Its createdAt is also kept as given.
                  if (summary.revision < 1) summary.revision = 1;
                  summary.updatedAt = stamp;
                  // An id of another partition's record, a sentinel or a filler must not
                  // be overwritten: both would be lost. The new item takes a fresh id.
                  const Uuid given_id = summary.id;
                  KORVALA_TRY(taken, record_row_exists(unlocked.connection, summary.id));
                  // On the first pass only the database can object, since the id was found in
                  // neither the cache nor the batch. Each fresh id is tested against all three
                  // before it is accepted.
                  while (taken || state.summaries.contains(summary.id) ||
                         saved_at.contains(summary.id)) {
                    KORVALA_TRY(fresh_id, new_uuid_v4());
                    summary.id = fresh_id;
                    KORVALA_TRY(fresh_taken, record_row_exists(unlocked.connection, summary.id));
                    taken = fresh_taken;
                  }
                  if (summary.id != given_id) moved_to.insert_or_assign(given_id, summary.id);
                } else {
                  // The new revision is above both known ones: stored 5 and given 3 make 6, stored
                  // 5 and given 9 make 10. At the top of the range the error ends the batch.
                  KORVALA_TRY(revision, item_record::next_revision(
                                            std::max(stored_summary->revision, summary.revision)));
                  summary.revision = revision;
                  // The creation time belongs to the stored item, so whatever the caller sent is
                  // replaced.
                  summary.createdAt = stored_summary->createdAt;
                  summary.updatedAt = stamp;
                  // An empty attachment list means unchanged, not cleared, so a caller that does
                  // not carry attachments cannot drop them by saving.
                  if (summary.attachments.empty() && !stored_summary->attachments.empty()) {
                    summary.attachments = stored_summary->attachments;
                  }
                  // An unreadable stored secret only costs the history entry.
                  std::optional<VaultItemSecret> stored;
                  if (earlier_secret != nullptr) {
                    // A copy, because the earlier result is still returned to the caller and must
                    // keep its password and history, which are moved out of stored below.
                    stored = *earlier_secret;
                  } else if (auto read =
                                 read_vault_item_secret(unlocked.connection, summary.id,
                                                        unlocked.key.bytes(), unlocked.vault_id)) {
                    stored = std::move(*read);
                  }
                  if (stored) {
                    // A history supplied by the caller is kept as it is; only an empty one is
                    // filled from the stored item. This comes before the new entry is added, as
                    // otherwise the list would no longer be empty and the old entries would be
                    // lost.
                    if (secret.passwordHistory.empty()) {
                      secret.passwordHistory = std::move(stored->passwordHistory);
                    }
                    // An entry is made only when a non-empty password really changes. Going from x
                    // to y records x, and so does clearing it; setting a first password or saving
                    // the same one records nothing.
                    if (!stored->password.empty() && stored->password != secret.password) {
                      KORVALA_TRY(entry_id, new_uuid_v4());
                      PasswordHistoryEntry entry;
                      entry.id = entry_id;
                      entry.previousPassword = std::move(stored->password);
                      entry.changedAt = stamp;
                      entry.reason = SecretText(password_history_reason_before_change);
                      // The newest entry goes to the front, so cutting the list to its limit drops
                      // entries from the old end.
                      secret.passwordHistory.insert(secret.passwordHistory.begin(),
                                                    std::move(entry));
                      if (secret.passwordHistory.size() > password_history_limit) {
                        secret.passwordHistory.resize(password_history_limit);
                      }
                    }
                  }
                }
                KORVALA_TRY_VOID(item_record::rewrite_item_record(
                    unlocked.connection, summary, secret, unlocked.key.bytes(), unlocked.vault_id));
                // The current size is the index the next push_back will fill, so this has to come
                // before it. When an id is saved again, the index moves on to the latest result.
                saved_at.insert_or_assign(summary.id, saved.size());
                saved.push_back(FullVaultItem{summary, std::move(secret)});
              }
              return {};
            }));
        // The cache follows only a committed batch.
        for (const FullVaultItem& item : saved) {
          // Results are applied in order, so for an id saved twice the cache ends up with the last
          // summary, matching the row.
          state.summaries.insert_or_assign(item.summary.id, item.summary);
        }
        return saved;
      });
}

// A batch of one, so that single saves follow the same rules. One input gives exactly one result,
// which makes front() valid. Callers should go on with the returned summary, as its id, revision
// and times can differ from what they passed.
Expected<VaultItemSummary, VaultError> save_vault_item(VaultEngine& engine,
                                                       VaultItemSummary summary,
                                                       VaultItemSecret secret) {
  std::vector<FullVaultItem> one;
  one.push_back(FullVaultItem{std::move(summary), std::move(secret)});
  KORVALA_TRY(saved, save_vault_items(engine, std::move(one)));
  return std::move(saved.front().summary);
}

// Removes the row and its attachment chunks, whether or not the item was in the trash. An id
// missing from the cache is refused before the transaction starts.
Expected<void, VaultError> delete_item_permanently(VaultEngine& engine, const Uuid& item_id) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    if (!state.master_key) return unexpected(locked());
    check(state.connection != nullptr, "unlocked engine without a connection");
    if (!state.summaries.contains(item_id)) return unexpected(VaultError::item_not_found(item_id));
    SqliteConnection& connection = *state.connection;
    // Chunks without their record, or a record without its chunks, must not outlive a
    // failure halfway; the cache follows only a committed deletion.
    KORVALA_TRY_VOID(item_record::in_transaction(connection, [&]() -> Expected<void, VaultError> {
      {
        // The inner block ends this statement's life before the record's delete is prepared.
        KORVALA_TRY(statement, connection.prepare(sql::delete_item_attachments));
        KORVALA_TRY_VOID(statement.bind_blob(1, item_id));
        KORVALA_TRY_VOID(statement.run());
      }
      KORVALA_TRY(statement, connection.prepare(sql::delete_record));
      KORVALA_TRY_VOID(statement.bind_blob(1, item_id));
      return statement.run();
    }));
    state.summaries.erase(item_id);
    return {};
  });
}

namespace test_seams {

// Writes items under the ids they carry, without the duplicate checks, timestamps and password
// history of save_vault_items. An existing row with the same id is replaced.
Expected<void, VaultError> insert_items_in_one_transaction(VaultEngine& engine,
                                                           std::span<const FullVaultItem> items) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    KORVALA_TRY(unlocked, item_record::require_unlocked(state));
    std::vector<VaultItemSummary> written;
    written.reserve(items.size());
    KORVALA_TRY_VOID(
        item_record::in_transaction(unlocked.connection, [&]() -> Expected<void, VaultError> {
          for (const FullVaultItem& item : items) {
            VaultItemSummary summary = item.summary;
            // Revisions below 1 are raised to 1, as for a new item in a normal save; higher ones
            // are kept and not incremented.
            summary.revision = std::max<std::int64_t>(summary.revision, 1);
            KORVALA_TRY_VOID(item_record::rewrite_item_record(unlocked.connection, summary,
                                                              item.secret, unlocked.key.bytes(),
                                                              unlocked.vault_id));
            written.push_back(std::move(summary));
          }
          return {};
        }));
    for (auto& summary : written) {
      // The id is copied first because the summary it lives in is moved from in the same call.
      const Uuid id = summary.id;
      state.summaries.insert_or_assign(id, std::move(summary));
    }
    return {};
  });
}

}  // namespace test_seams

}  // namespace korvala
