// Bringing the items of an import file into the open vault: classified, exact duplicates
// dropped, the same account merged, the rest inserted, accounts linked to their mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

struct CategoryCountItem {
  ItemCategory category = ItemCategory::Login;
  std::uint64_t count = 0;
};

struct SmartImportReport {
  std::uint64_t totalProcessed = 0;
  std::uint64_t insertedNewCount = 0;
  std::uint64_t updatedExistingCount = 0;
  std::uint64_t skippedDuplicateCount = 0;
  std::uint64_t autoLinkedDependenciesCount = 0;
  std::uint64_t stepUpProtectedCount = 0;
  std::vector<CategoryCountItem> categoryBreakdown;  // highest count first
  bool sourceFileShredded = false;
};

// The report as compact JSON, keys in the order of the fields.
std::string serialize_smart_import_report(const SmartImportReport& report);

// Saves go to the vault this many at a time, each batch in one transaction: a few
// milliseconds of work per batch, so a main-thread caller never waits long on the lock.
inline constexpr std::size_t smart_import_batch_size = 500;

// Imports the file's items into the engine's open partition. A parser failure comes back
// as a Sqlite error carrying the parser's text, with nothing saved. A failed save ends
// the run: its batch is rolled back, earlier batches stay. `sourceFileShredded` is only
// copied into the report.
Expected<SmartImportReport, VaultError> smart_import_into_vault(
    ByteView bytes, VaultEngine& engine, bool sourceFileShredded,
    std::size_t batch_size = smart_import_batch_size);

// registrable domain of the primary URL's host (or the trimmed, lower-cased title) + "|" +
// the trimmed, lower-cased main account text.
SecretText import_identity_key(const FullVaultItem& item);
// category + "|" + identity key + "|" + password + "|" + TOTP secret.
SecretText import_fingerprint(const FullVaultItem& item);

// The full items of the summaries, in order; one that cannot be read is left out.
std::vector<FullVaultItem> collect_full_items(std::span<const VaultItemSummary> summaries,
                                              VaultEngine& engine);

}  // namespace korvala
