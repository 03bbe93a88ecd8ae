// The rules every listing of items shares, over the engine's cached summaries: what
// counts as expiring soon, which summaries a scope lists, the counts over the open
// partition, its folders and tags, and the search of a scope in a list order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/search.h"
#include "korvala/vault/summary_map.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

// The system's one expiring-soon rule: whole days left (rounded up) at most the item's
// reminder days; an expiry in the past always counts.
bool is_expiring_soon(const VaultItemSummary& summary, double now_millis);

// Which summaries a list shows: "trash", "favorites", "expiring", "all", "category:<name>",
// "folder:<stored folder text>" (no folder is ""), "tag:<tag>"; any other text lists as
// "all". Only "trash" lists trashed items. Views the text it was read from.
class SummaryScope {
 public:
  enum class Kind : std::uint8_t { All, Trash, Favorites, Expiring, Category, Folder, Tag };

  explicit SummaryScope(std::string_view scope) noexcept;
  Kind kind() const noexcept { return kind_; }
  // The text after the prefix of a category, folder or tag scope.
  std::string_view rest() const noexcept { return rest_; }
  bool lists(const VaultItemSummary& summary, double now_millis) const;

 private:
  Kind kind_ = Kind::All;
  std::string_view rest_;
};

struct SummaryQuery {
  std::string_view scope;
  std::string_view query;  // blank: the whole scope
  // None: the engine's list order (favourites first, then the title key).
  std::optional<ListSortMode> order = ListSortMode::Recent;
  double now_millis = 0;
};

// The rows of a query and the counts over the whole open partition.
struct SummaryListing {
  std::vector<VaultItemSummary> items;
  // For a search that finds nothing in a narrower scope than "all" (and not "trash"):
  // how many untrashed items it finds in "all".
  std::uint64_t crossCategoryRescueCount = 0;
  std::map<std::string, std::uint64_t> categoryCounts;  // only categories with items
  std::uint64_t totalActiveCount = 0;
  std::uint64_t favoritesCount = 0;
  std::uint64_t expiringCount = 0;
  std::uint64_t trashedCount = 0;
  std::vector<std::string> folders;  // trimmed, distinct, by UTF-8 bytes
  std::vector<std::string> tags;
};

// --- Under the lock (the caller runs them inside with_state) -----------------------------

// Reads the cache in place and copies only the rows it returns.
SummaryListing query_summary_map(const SummaryMap& summaries, const SummaryQuery& query);
// Reads the rows of a listing in place, in order; they point into the cache.
using SummaryRowsReader = std::function<void(std::span<const VaultItemSummary* const> rows)>;

// query_summary_map without the copies: the rows go to `read_rows` under the lock, for a
// caller that turns them into another form there; `items` stays empty.
SummaryListing read_summary_map(const SummaryMap& summaries, const SummaryQuery& query,
                                const SummaryRowsReader& read_rows);
// The slots (SummaryMap::cached_at) of the rows query_summary_map lists, in its order.
std::vector<std::uint32_t> order_summary_map(const SummaryMap& summaries,
                                             const SummaryQuery& query);
// The first row query_summary_map lists, found without sorting; null when nothing
// matches. Points into the cache: valid while the lock is held and the cache unchanged.
const VaultItemSummary* first_in_summary_map(const SummaryMap& summaries,
                                             const SummaryQuery& query);

// --- Engine operations (each takes the lock) ---------------------------------------------

// "Locked" when no partition is open.
Expected<SummaryListing, VaultError> query_vault_summaries(VaultEngine& engine,
                                                           const SummaryQuery& query);
// read_summary_map under the lock; "Locked" when no partition is open.
Expected<SummaryListing, VaultError> read_vault_summaries(VaultEngine& engine,
                                                          const SummaryQuery& query,
                                                          const SummaryRowsReader& read_rows);
// The first row query_vault_summaries lists, the counts aside, found without sorting;
// none when nothing matches.
Expected<std::optional<VaultItemSummary>, VaultError> first_vault_summary(
    VaultEngine& engine, const SummaryQuery& query);

}  // namespace korvala
