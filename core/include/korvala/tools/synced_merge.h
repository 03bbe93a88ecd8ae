// Merging a synced copy of the open vault (a sync service's conflict copy, or the copy
// edited elsewhere): every item that is newer there is taken over with its attachments.
#pragma once

#include <cstdint>
#include <filesystem>

#include "korvala/expected.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

// Whether the incoming item replaces the local one: a higher revision, or an equal one
// with an `updatedAt` later by at least the nearest whole millisecond (halves away from
// zero), so values that differ below a millisecond tie.
bool incoming_item_wins(const VaultItemSummary& incoming, const VaultItemSummary& local) noexcept;

// Opens the file at `other_path` read-only with the open partition's master key and saves
// each of its items (trashed ones too, in list order) that is absent here or wins, then
// copies the attachments the local item lacks onto the id the save stored it under
// (failures there are ignored). Returns how many items were saved.
// Every incoming secret and local lookup is read before the first save, so a read failure
// (anything but an absent local item) saves nothing; a failing save ends the merge with
// the earlier saves kept. The other file is never written, and its engine is locked on
// every way out.
Expected<std::uint64_t, VaultError> merge_synced_vault(VaultEngine& local,
                                                       const std::filesystem::path& other_path);

}  // namespace korvala
