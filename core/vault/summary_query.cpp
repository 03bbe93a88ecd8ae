// The listing of the open partition: one pass over the cached summaries for the counts,
// folders, tags and the scope's candidates, then the search and order of the candidates.
#include "korvala/vault/summary_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "item_record.h"
#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"
#include "summary_ranking.h"

namespace korvala {

namespace {

// Answers listing queries over the cached summaries by working on slot numbers and touching the
// full summaries late. A pass over the hot fields gathers the counts, then the query text is split
// into words. Without words, each listed row is packed into a 128-bit number and the numbers are
// sorted; with words, the scope's rows become candidates that are searched and ranked. The
// resulting slots are copied into items, lent to a reader as pointers, or returned as they are.
// Slots and pointers hold only while the map is unchanged, so the engine entry points finish their
// work inside with_state.
constexpr double kSecondsPerDay = 86400.0;

std::int32_t saturated_days(double days) {
  // The comparisons below are false for NaN, which would then reach a cast that is undefined for
  // it, as it is for values out of range.
  if (std::isnan(days)) return 0;
  if (days <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (days >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(days);
}

// Writes the rest only on a match, so a failed attempt leaves it as it was. The rest may be empty,
// as for "folder:".
bool take_prefix(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (!text.starts_with(prefix)) return false;
  rest = text.substr(prefix.size());
  return true;
}

bool expiring_soon(double expires_at, std::int32_t reminder_days, double now_millis) {
  // Part days round up: an expiry 2.5 days ahead counts as 3, so a reminder of 3 days lists it and
  // one of 2 does not. One that passed half a day ago counts as 0 and is listed with a reminder of
  // 0 or more.
  const double days = std::ceil(((expires_at / 1000.0) - (now_millis / 1000.0)) / kSecondsPerDay);
  return saturated_days(days) <= reminder_days;
}

bool hot_expiring_soon(const SummaryHotFields& hot, double now_millis) {
  // Without the has_expiry test, the filler 0 would count as an expiry long past.
  return hot.has_expiry && expiring_soon(hot.expires_at, hot.renewal_reminder_days, now_millis);
}

// The scope's rule over the hot fields; the folder and tag scopes read the summary.
bool scope_lists(const SummaryScope& scope, const SummaryHotFields& hot,
                 const VaultItemSummary& summary, double now_millis) {
  using Kind = SummaryScope::Kind;
  // Trash is settled first, so the other scopes can leave out trashed items in one place. The
  // outcome must match SummaryScope::lists, which applies the same rule to a full summary.
  if (scope.kind() == Kind::Trash) return hot.is_trashed;
  if (hot.is_trashed) return false;
  switch (scope.kind()) {
    case Kind::Favorites:
      return hot.is_favorite;
    case Kind::Expiring:
      return hot_expiring_soon(hot, now_millis);
    case Kind::Category:
      return item_category_name(hot.category) == scope.rest();
    case Kind::Folder:
    case Kind::Tag:
      // Folder and tag texts are not among the hot fields, so these two scopes pay for reading the
      // summary.
      return scope.lists(summary, now_millis);
    case Kind::All:
    case Kind::Trash:
      break;
  }
  return true;
}

// A row's place in a blank query's order as one 128-bit unsigned number, high word
// first, so the order is a sort of plain words that never reads a summary.
struct PackedPlace {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator<(const PackedPlace& a, const PackedPlace& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
};

// Appends fields most significant first; the slot goes last, in the low 31 bits.
class PlacePacker {
 public:
  // The value must fit in the given bits, from 1 to 64, or it would spill into fields already
  // packed. The fields may total 128 bits at most, as older ones fall off the top.
  void push(std::uint64_t value, unsigned bits) {
    // Shifting a 64-bit word by 64 is undefined, so a full word is moved across instead.
    if (bits == 64) {
      high_ = low_;
      low_ = value;
    } else {
      // The bits leaving the top of the low word enter the bottom of the high word.
      high_ = high_ << bits | low_ >> (64 - bits);
      low_ = low_ << bits | value;
    }
  }
  PackedPlace place() const { return PackedPlace{high_, low_}; }

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

constexpr unsigned kSlotBits = 31;

// The mode's order, then favourites first, the title and the slot: what ranks_before
// decides for hits of equal score over ranked candidates. The title rank and the slot
// fit 31 bits each; newest first is the change time with its order flipped.
PackedPlace blank_query_place(std::optional<ListSortMode> mode, const SummaryHotFields& hot,
                              std::uint32_t title_rank, std::uint32_t slot) {
  // Flipping the sign bit makes signed times order correctly as unsigned, and the complement
  // reverses them. A time of 5 becomes 0x7FFFFFFFFFFFFFFA and 6 becomes 0x7FFFFFFFFFFFFFF9, so the
  // later one sorts first.
  const std::uint64_t newest_first = ~(static_cast<std::uint64_t>(hot.updated) ^ (1ull << 63));
  const std::uint64_t not_favorite = hot.is_favorite ? 0 : 1;
  PlacePacker packer;
  if (!mode) {
    // Without a mode the change time is left out: 1 + 31 + 31 bits fit in the low word. The other
    // branches use 1 + 64 + 31 + 31 = 127 bits.
    packer.push(not_favorite, 1);
    packer.push(title_rank, kSlotBits);
  } else if (*mode == ListSortMode::TitleAz) {
    packer.push(title_rank, kSlotBits);
    // Rows with the same title rank are ordered by newest change before the favourite flag counts.
    packer.push(newest_first, 64);
    packer.push(not_favorite, 1);
  } else if (*mode == ListSortMode::FavoritesFirst) {
    packer.push(not_favorite, 1);
    packer.push(newest_first, 64);
    packer.push(title_rank, kSlotBits);
  } else {
    // Any other mode is newest first.
    packer.push(newest_first, 64);
    packer.push(title_rank, kSlotBits);
    packer.push(not_favorite, 1);
  }
  // The slot makes each place distinct, so the unstable std::sort still gives one fixed order, and
  // it lets the row be found again after sorting.
  packer.push(slot, kSlotBits);
  return packer.place();
}

std::vector<std::uint32_t> blank_query_order(const SummaryMap& summaries, const SummaryScope& scope,
                                             std::optional<ListSortMode> mode, double now_millis) {
  const std::span<const SummaryHotFields> hot = summaries.hot_fields();
  // Slots must stay below 2^31. Title ranks are smaller than the number of entries, so this one
  // check covers both fields.
  check(hot.size() < (std::size_t{1} << kSlotBits), "too many summaries");
  const std::span<const std::uint32_t> ranks = summaries.title_ranks();
  std::vector<PackedPlace> places;
  places.reserve(hot.size());
  for (std::size_t slot = 0; slot < hot.size(); ++slot) {
    // Taking the reference reads nothing; the summary is opened only for folder and tag scopes.
    if (!scope_lists(scope, hot[slot], summaries.cached_at(slot).summary, now_millis)) continue;
    places.push_back(
        blank_query_place(mode, hot[slot], ranks[slot], static_cast<std::uint32_t>(slot)));
  }
  std::sort(places.begin(), places.end());
  std::vector<std::uint32_t> slots(places.size());
  constexpr std::uint64_t slot_mask = (std::uint64_t{1} << kSlotBits) - 1;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The slot was pushed last, so the lowest 31 bits of the low word give it back.
    slots[i] = static_cast<std::uint32_t>(places[i].low & slot_mask);
  }
  return slots;
}

// The scope's entries in slot order, carrying what ordering compares.
std::vector<ranking::Candidate> scope_candidates(const SummaryMap& summaries,
                                                 const SummaryScope& scope, double now_millis) {
  const std::span<const SummaryHotFields> hot = summaries.hot_fields();
  const std::span<const std::uint32_t> ranks = summaries.title_ranks();
  std::vector<ranking::Candidate> candidates;
  // Only the "all" scope is likely to keep nearly everything; for narrower ones the vector grows
  // as needed.
  candidates.reserve(scope.kind() == SummaryScope::Kind::All ? hot.size() : 0);
  for (std::size_t slot = 0; slot < hot.size(); ++slot) {
    const CachedSummary& cached = summaries.cached_at(slot);
    if (!scope_lists(scope, hot[slot], cached.summary, now_millis)) continue;
    ranking::Candidate candidate;
    // Candidates point into the map and must not outlive its next change.
    candidate.summary = &cached.summary;
    candidate.slot = static_cast<std::uint32_t>(slot);
    candidate.key = &cached.key;
    // Tells the ordering to use the title rank, favourite flag and change time copied here.
    candidate.ranked = true;
    candidate.favorite = hot[slot].is_favorite;
    candidate.title_rank = ranks[slot];
    candidate.updated = hot[slot].updated;
    candidate.text_bytes = hot[slot].text_bytes;
    candidates.push_back(candidate);
  }
  return candidates;
}

std::vector<std::uint32_t> order_of(const SummaryMap& summaries, const SummaryScope& scope,
                                    std::span<const std::string> words, const SummaryQuery& query) {
  // With no words every row would score 0, so the packed sort replaces the search. Both paths have
  // to give the same order, or first_in_summary_map would disagree with the listing.
  if (words.empty()) return blank_query_order(summaries, scope, query.order, query.now_millis);
  const std::vector<ranking::Candidate> candidates =
      scope_candidates(summaries, scope, query.now_millis);
  std::vector<ranking::Hit> hits = ranking::find_hits(candidates, words);
  ranking::sort_hits(hits, candidates, query.order, ranking::Ties::ListOrder);
  std::vector<std::uint32_t> slots(hits.size());
  // A hit's index counts candidates, not map entries: if the scope kept slots 4 and 9, index 1
  // means slot 9.
  for (std::size_t i = 0; i < hits.size(); ++i) slots[i] = candidates[hits[i].index].slot;
  return slots;
}

}  // namespace

bool is_expiring_soon(const VaultItemSummary& summary, double now_millis) {
  if (!summary.expiresAt) return false;
  return expiring_soon(*summary.expiresAt, summary.renewalReminderDays, now_millis);
}

// Texts match exactly, and anything unknown lists as "all". "tag:work" gives the tag kind with the
// rest "work". The rest is a view into the caller's text, which must outlive the scope.
SummaryScope::SummaryScope(std::string_view scope) noexcept {
  if (scope == "trash") {
    kind_ = Kind::Trash;
  } else if (scope == "favorites") {
    kind_ = Kind::Favorites;
  } else if (scope == "expiring") {
    kind_ = Kind::Expiring;
  } else if (take_prefix(scope, "category:", rest_)) {
    kind_ = Kind::Category;
  } else if (take_prefix(scope, "folder:", rest_)) {
    kind_ = Kind::Folder;
  } else if (take_prefix(scope, "tag:", rest_)) {
    kind_ = Kind::Tag;
  } else {
    kind_ = Kind::All;
  }
}

bool SummaryScope::lists(const VaultItemSummary& summary, double now_millis) const {
  if (kind_ == Kind::Trash) return summary.isTrashed;
  if (summary.isTrashed) return false;
  switch (kind_) {
    case Kind::Favorites:
      return summary.isFavorite;
    case Kind::Expiring:
      return is_expiring_soon(summary, now_millis);
    case Kind::Category:
      // A category name that doesn't exist matches no item and is not an error.
      return item_category_name(summary.category) == rest_;
    case Kind::Folder:
      // Compared with the stored text; an item without a folder is in the folder "".
      return (summary.folder ? std::string_view(*summary.folder) : std::string_view()) == rest_;
    case Kind::Tag:
      for (const std::string& tag : summary.tags) {
        // One matching tag is enough, and the comparison is exact, including case.
        if (tag == rest_) return true;
      }
      return false;
    case Kind::All:
    case Kind::Trash:
      break;
  }
  return true;
}

namespace {

// The listing without its rows, which go to `rows` in order: copied or read in place.
SummaryListing run_query(const SummaryMap& summaries, const SummaryQuery& query,
                         const std::function<void(std::span<const std::uint32_t>)>& rows) {
  const SummaryScope scope(query.scope);
  const double now = query.now_millis;
  SummaryListing listing;
  std::array<std::uint64_t, item_category_count> per_category{};
  // These counts cover the whole partition, whatever the scope and search text, so they stay the
  // same while a user narrows the list.
  for (const SummaryHotFields& hot : summaries.hot_fields()) {
    if (hot.is_trashed) {
      ++listing.trashedCount;
      continue;
    }
    if (hot.is_favorite) ++listing.favoritesCount;
    if (hot_expiring_soon(hot, now)) ++listing.expiringCount;
    const auto category = static_cast<std::size_t>(hot.category);
    // The category is about to index the array, so a value out of range must stop here.
    check(category < item_category_count, "ItemCategory out of range");
    ++per_category[category];
  }
  listing.totalActiveCount = summaries.size() - listing.trashedCount;
  for (std::size_t i = 0; i < item_category_count; ++i) {
    // Categories without active items get no entry in the map, not a zero.
    if (per_category[i] > 0) {
      listing.categoryCounts.emplace(item_category_name(static_cast<ItemCategory>(i)),
                                     per_category[i]);
    }
  }
  listing.folders = summaries.trimmed_folders();
  listing.tags = summaries.trimmed_tags();

  const std::vector<std::string> words = search_query_words(query.query);
  const std::vector<std::uint32_t> slots = order_of(summaries, scope, words, query);
  // Called once for each query, with an empty span when nothing is listed.
  rows(slots);

  // "all" and the texts that list as "all" would only find the same nothing again.
  if (slots.empty() && !unicode::trim_white_space(query.query).empty() &&
      scope.kind() != SummaryScope::Kind::All && scope.kind() != SummaryScope::Kind::Trash) {
    // Counts what the same words would find among all active items. If "favorites" has no match
    // but three other items do, the count is 3.
    const auto active = scope_candidates(summaries, SummaryScope("all"), now);
    listing.crossCategoryRescueCount = ranking::find_hits(active, words).size();
  }
  return listing;
}

}  // namespace

SummaryListing query_summary_map(const SummaryMap& summaries, const SummaryQuery& query) {
  std::vector<VaultItemSummary> items;
  SummaryListing listing = run_query(summaries, query, [&](std::span<const std::uint32_t> slots) {
    items = ranking::copy_summaries(summaries, slots);
  });
  // The callback runs before the listing is returned, so the rows wait in a local vector and are
  // moved in afterwards.
  listing.items = std::move(items);
  return listing;
}

SummaryListing read_summary_map(const SummaryMap& summaries, const SummaryQuery& query,
                                const SummaryRowsReader& read_rows) {
  return run_query(summaries, query, [&](std::span<const std::uint32_t> slots) {
    // The reader gets pointers to the cached summaries, which saves copying them. The array itself
    // ends with the callback, so a reader that needs rows later must copy them.
    std::vector<const VaultItemSummary*> rows(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) rows[i] = &summaries.cached_at(slots[i]).summary;
    read_rows(rows);
  });
}

Expected<SummaryListing, VaultError> read_vault_summaries(VaultEngine& engine,
                                                          const SummaryQuery& query,
                                                          const SummaryRowsReader& read_rows) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<SummaryListing, VaultError> {
    // Without a master key the answer is the locked error, which callers can tell from an empty
    // listing.
    if (!state.master_key) return unexpected(item_record::locked());
    // The reader runs inside with_state, while the summaries it is lent are still in place.
    return read_summary_map(state.summaries, query, read_rows);
  });
}

Expected<SummaryListing, VaultError> query_vault_summaries(VaultEngine& engine,
                                                           const SummaryQuery& query) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<SummaryListing, VaultError> {
    if (!state.master_key) return unexpected(item_record::locked());
    return query_summary_map(state.summaries, query);
  });
}

std::vector<std::uint32_t> order_summary_map(const SummaryMap& summaries,
                                             const SummaryQuery& query) {
  // Gives the order alone, without counts or rescue search. The scope and words are temporaries
  // that live until order_of returns, and the result holds only slot numbers.
  return order_of(summaries, SummaryScope(query.scope), search_query_words(query.query), query);
}

const VaultItemSummary* first_in_summary_map(const SummaryMap& summaries,
                                             const SummaryQuery& query) {
  const std::vector<std::string> words = search_query_words(query.query);
  const SummaryScope scope(query.scope);
  const auto candidates = scope_candidates(summaries, scope, query.now_millis);
  // Finds the leading hit in one pass where the listing would sort them all. With no words every
  // candidate counts as a hit, so this is the first row of the plain listing.
  const auto found = ranking::first_hit(candidates, words, query.order, ranking::Ties::ListOrder);
  return found ? candidates[*found].summary : nullptr;
}

Expected<std::optional<VaultItemSummary>, VaultError> first_vault_summary(
    VaultEngine& engine, const SummaryQuery& query) {
  return engine.with_state(
      [&](VaultEngineState& state) -> Expected<std::optional<VaultItemSummary>, VaultError> {
        if (!state.master_key) return unexpected(item_record::locked());
        const VaultItemSummary* found = first_in_summary_map(state.summaries, query);
        // An empty optional means that nothing matched, which is a success, unlike the locked
        // error above.
        if (found == nullptr) return std::optional<VaultItemSummary>();
        // Copied here because the pointer leads into the engine's map and must not leave
        // with_state.
        return std::optional<VaultItemSummary>(*found);
      });
}

}  // namespace korvala
