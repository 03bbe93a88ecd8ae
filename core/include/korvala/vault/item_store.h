// The items of the open partition: listing the cached summaries, reading secret parts on
// demand, saving with revisions and password history, and permanent deletion.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "korvala/crypto/sealing.h"
#include "korvala/expected.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/sqlite_store.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

// A save keeps at most this many password-history entries when it adds one.
inline constexpr std::size_t password_history_limit = 30;

// The list filter: every item when trashed ones are asked for, else the untrashed.
bool include_in_list(const VaultItemSummary& summary, bool include_trashed) noexcept;
// The list order: favourites first, then the lower-cased title, byte-wise.
bool summary_order_favorites_title(const VaultItemSummary& a, const VaultItemSummary& b);

// Reads and opens an item's secret part; takes no lock (callers hold the engine's).
Expected<VaultItemSecret, VaultError> read_vault_item_secret(SqliteConnection& connection,
                                                             const Uuid& record_id,
                                                             ByteView master_key,
                                                             const Uuid& vault_id);

Expected<std::vector<VaultItemSummary>, VaultError> list_summaries(VaultEngine& engine,
                                                                   bool include_trashed);
Expected<VaultItemSecret, VaultError> get_item_secret(VaultEngine& engine, const Uuid& item_id);
// Summary and secret read under one hold of the lock.
Expected<FullVaultItem, VaultError> get_item_with_secret(VaultEngine& engine, const Uuid& item_id);
// Saves the items in order in one transaction, each by the rules of save_vault_item; a
// later save of an id saved earlier in the batch finds that save as stored. One result
// per item, in order: the summary as stored and the secret as written (with its password
// history). The cache takes the batch only after COMMIT; any failure rolls it all back.
Expected<std::vector<FullVaultItem>, VaultError> save_vault_items(VaultEngine& engine,
                                                                  std::vector<FullVaultItem> items);
// The batch of one. Returns the summary as stored. A new item whose id already names a row of the
// file (another partition's record, a sentinel, a filler) is saved under a fresh id instead, which
// the returned summary carries.
Expected<VaultItemSummary, VaultError> save_vault_item(VaultEngine& engine,
                                                       VaultItemSummary summary,
                                                       VaultItemSecret secret);
// The item's chunks and record go in one transaction; links naming it stay.
Expected<void, VaultError> delete_item_permanently(VaultEngine& engine, const Uuid& item_id);

// The text of the Sqlite error that refuses to raise a revision past the 64-bit range.
inline constexpr std::string_view revision_out_of_range_text = "revision out of range";

namespace test_seams {
// Benchmarks only: stores new items (ids and revisions as given, at least 1; no history)
// in one transaction, since building a large vault one fsync'd commit at a time takes
// minutes.
Expected<void, VaultError> insert_items_in_one_transaction(VaultEngine& engine,
                                                           std::span<const FullVaultItem> items);
}  // namespace test_seams

}  // namespace korvala
