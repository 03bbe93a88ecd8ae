// Finding items by words without regard to case and accents, scoring the matches, and
// the three list orders.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/vault/item_summary.h"

namespace korvala {

enum class ListSortMode : std::uint8_t {
  Recent,
  TitleAz,
  FavoritesFirst,
};

// "az" gives TitleAz, "favorites" FavoritesFirst, any other text (letter case counts)
// Recent.
ListSortMode list_sort_mode_from_text(std::string_view sort_order) noexcept;

// The folded form that matching compares: U+0110 and U+0111 become "d", then canonical
// decomposition, marks (Mn, Mc, Me) dropped, and the lower-case mapping per character.
std::string normalize_search_text(std::string_view text);

// The query trimmed, folded and split at runs of white space, empty pieces dropped, in
// query order, repeats kept.
std::vector<std::string> search_query_words(std::string_view query);

// Clones of the summaries that match every query word, best score first; with no query
// words, clones of all of them. Ties keep the order of `summaries` (both sorts are
// stable). The caller picks the summaries (scope, trash); nothing here filters them.
std::vector<VaultItemSummary> search_summaries(std::span<const VaultItemSummary> summaries,
                                               std::string_view query, ListSortMode mode);

// The item's score for the (already folded) query words, or nothing when one word
// matches none of its texts.
std::optional<std::int32_t> score_summary_for_query(const VaultItemSummary& summary,
                                                    std::span<const std::string> query_words);

// The list order of a mode: `less` puts `a` first.
//   Recent:         updatedAt newest first, then lower-cased title.
//   TitleAz:        lower-cased title, then updatedAt newest first.
//   FavoritesFirst: favourites first, then updatedAt newest first, then lower-cased title.
// updatedAt counts in whole milliseconds (rounded half away from zero, saturated, NaN as
// 0); the title key is unicode::title_sort_key (accents count), compared byte-wise.
std::weak_ordering summary_order_by_mode(const VaultItemSummary& a, const VaultItemSummary& b,
                                         ListSortMode mode);

// The position of the best hit, found without sorting: higher score, then the mode's
// order, then favourites first and the title key, then the earlier position (for
// summaries in list order, the first of search_summaries). None for no match. Scored in
// slices of `items_per_thread` on several threads, with the same result.
std::optional<std::size_t> first_search_hit(std::span<const VaultItemSummary* const> summaries,
                                            std::string_view query, ListSortMode mode,
                                            std::size_t items_per_thread);

struct ScoredSummary {
  const VaultItemSummary* summary = nullptr;
  std::int32_t score = 0;
};

// Higher score first; equal scores by summary_order_by_mode.
std::weak_ordering search_hit_order(const ScoredSummary& a, const ScoredSummary& b,
                                    ListSortMode mode);

}  // namespace korvala
