// Shared by the item store and the attachments: the checks every item operation starts
// with, the revision step, rewriting an item's record and the write transaction.
#pragma once

#include <cstdint>

#include "korvala/crypto/locked_secret.h"
#include "korvala/expected.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/sqlite_store.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala::item_record {

inline VaultError locked() { return VaultError::of(VaultError::Kind::Locked); }

// The unlocked engine's key, connection and vault identifier, or Locked.
struct Unlocked {
  LockedSecret key;  // a locked copy, wiped when the operation ends
  SqliteConnection& connection;
  Uuid vault_id;
};
Expected<Unlocked, VaultError> require_unlocked(VaultEngineState& state);

// revision + 1, refused (writing nothing) at the top of the 64-bit range.
Expected<std::int64_t, VaultError> next_revision(std::int64_t revision);

// Seals the summary (with its revision as the record's) and the secret as compact JSON
// and replaces the item's record row.
Expected<void, VaultError> rewrite_item_record(SqliteConnection& connection,
                                               VaultItemSummary& summary,
                                               const VaultItemSecret& secret, ByteView master_key,
                                               const Uuid& vault_id);

// Runs `work` between BEGIN IMMEDIATE and COMMIT and rolls back when it fails. A failed
// COMMIT is rolled back too: it can leave the transaction open, and later saves would
// run inside it and vanish with it.
template <class Work>
Expected<void, VaultError> in_transaction(SqliteConnection& connection, Work&& work) {
  KORVALA_TRY_VOID(connection.exec("BEGIN IMMEDIATE TRANSACTION;"));
  Expected<void, VaultError> done = work();
  if (!done) {
    (void)connection.exec("ROLLBACK;");
    return done;
  }
  Expected<void, VaultError> committed = connection.exec("COMMIT;");
  if (!committed) (void)connection.exec("ROLLBACK;");
  return committed;
}

}  // namespace korvala::item_record
