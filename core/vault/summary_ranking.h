// Finding and ordering search hits among candidate summaries, shared by the search over a
// list of summaries and the query over the engine's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvala/vault/search.h"
#include "korvala/vault/summary_map.h"

namespace korvala::ranking {

struct Candidate {
  const VaultItemSummary* summary = nullptr;
  const SummaryOrderKey* key = nullptr;  // needed only once hits are ordered
  // From the cache: the title rank stands in for the key's title, and the favourite flag
  // and change time are read here, without touching the summary.
  bool ranked = false;
  bool favorite = false;
  std::uint32_t title_rank = 0;
  std::uint32_t slot = 0;  // from the cache: where the summary sits
  std::int64_t updated = 0;
  // text_bytes of the summary; every bit set skips the check.
  std::uint64_t text_bytes = ~std::uint64_t{0};
};

// One bit per kind of byte found in the folded texts a search looks at (title, subtitle,
// address, tags, project, folder, category label). A word is found in a text only if
// every one of its bytes is: a summary lacking a bit of the words is no hit, unfolded.
std::uint64_t text_bytes(const VaultItemSummary& summary);
// The bits of the bytes of the (folded) words.
std::uint64_t word_bytes(std::span<const std::string> words);

struct Hit {
  std::uint32_t index = 0;  // into the candidates
  std::int32_t score = 0;
};

// Large partitions are scored on several threads, in contiguous slices.
inline constexpr std::size_t items_per_thread = 8192;
inline constexpr std::size_t max_threads = 8;

// The candidates that match every word, in candidate order; with no words, all of them
// with score 0.
std::vector<Hit> find_hits(std::span<const Candidate> candidates,
                           std::span<const std::string> words,
                           std::size_t per_thread = items_per_thread);

// What decides between hits equal in score and in the mode's order.
enum class Ties : std::uint8_t {
  Position,   // the earlier candidate
  ListOrder,  // favourites first, then the title key, then the earlier candidate
};

// Higher score first, then the mode's order (none: skipped), then the ties rule: a total
// order. The candidates are either all ranked or none.
void sort_hits(std::vector<Hit>& hits, std::span<const Candidate> candidates,
               std::optional<ListSortMode> mode, Ties ties);

// The hit sort_hits would put first, found in one pass; none when nothing matches.
std::optional<std::uint32_t> first_hit(std::span<const Candidate> candidates,
                                       std::span<const std::string> words,
                                       std::optional<ListSortMode> mode, Ties ties,
                                       std::size_t per_thread = items_per_thread);

// Copies the summaries at the slots, in that order, reading a few rows ahead so the cache
// misses of rows scattered in memory overlap.
std::vector<VaultItemSummary> copy_summaries(const SummaryMap& summaries,
                                             std::span<const std::uint32_t> slots);

}  // namespace korvala::ranking
