// Search and sort over item summaries. It runs on every keystroke of the quick search,
// so folding is done per code point from a table built lazily out of the Unicode unit,
// and each item's texts are folded only as far as its score needs them.
#include "korvala/vault/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "korvala/common/thread_slices.h"
#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"
#include "summary_ranking.h"

namespace korvala {
namespace {

// ---- Folding -------------------------------------------------------------------------
//
// Every character with a non-zero combining class is a mark, so after marks are
// dropped canonical reordering has nothing left to move: the folded text is the
// concatenation of the folds of its code points. The table holds those folds.

struct FoldEntry {
  // Zero means the code point folds to nothing, as a lone mark does. The length is needed because
  // bytes is not null-terminated when all 15 are used.
  std::uint8_t length = 0;
  char bytes[15] = {};
};

// A block is 256 entries of 16 bytes, 4 KiB, and 0x110000 / 256 gives 4352 blocks, enough for code
// points up to 0x10FFFF.
constexpr std::size_t fold_block_size = 256;
constexpr std::size_t fold_block_count = 0x110000 / fold_block_size;

// Decomposes first, then drops marks, then lowers what remains. U+00C9 splits into "E" and U+0301;
// the mark is skipped and "E" becomes "e". A code point that is itself a mark gives an empty
// string, so a precomposed letter and the same letter followed by a separate mark fold alike.
std::string fold_code_point_slowly(char32_t code_point) {
  std::string out;
  // These two have no canonical decomposition; without this "d" would not find them.
  if (code_point == 0x0110 || code_point == 0x0111) return "d";
  for (char32_t part : unicode::canonical_decomposition_of(code_point)) {
    if (unicode::is_mark(part)) continue;
    unicode::append_mapping(out, unicode::lower_mapping(part));
  }
  return out;
}

// Shared by all searching threads. A block is built once, under the mutex, and is never changed or
// replaced after it is published, so readers need no lock and the references that entry() returns
// stay valid as long as the table.
class FoldTable {
 public:
  // The index is not checked, so the code point must not exceed 0x10FFFF. U+00E9 is entry 233 of
  // block 0; U+0110 is entry 16 of block 1.
  const FoldEntry& entry(char32_t code_point) {
    const std::size_t block_index = code_point / fold_block_size;
    // This acquire pairs with the release store in build_block: a thread that sees the pointer
    // also sees the filled entries behind it.
    const FoldEntry* block = blocks_[block_index].load(std::memory_order_acquire);
    if (block == nullptr) block = build_block(block_index);
    return block[code_point % fold_block_size];
  }

 private:
  const FoldEntry* build_block(std::size_t block_index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have built the block while this one waited for the mutex. Without this
    // second look the block would be replaced and freed while readers still hold references into
    // it.
    const FoldEntry* existing = blocks_[block_index].load(std::memory_order_acquire);
    if (existing != nullptr) return existing;
    auto block = std::make_unique<FoldEntry[]>(fold_block_size);
    for (std::size_t i = 0; i < fold_block_size; ++i) {
      const auto code_point = static_cast<char32_t>(block_index * fold_block_size + i);
      // Surrogates never come out of the decoder; they keep an empty entry.
      if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
      const std::string folded = fold_code_point_slowly(code_point);
      // The entry has a fixed 15 bytes, so a longer fold has to be stopped here, before the memcpy
      // would run past them.
      check(folded.size() <= sizeof(block[i].bytes), "folded character longer than expected");
      block[i].length = static_cast<std::uint8_t>(folded.size());
      std::memcpy(block[i].bytes, folded.data(), folded.size());
    }
    const FoldEntry* published = block.get();
    // Moving the unique_ptr leaves the array where it is, so the pointer taken above stays good.
    owned_[block_index] = std::move(block);
    // Storing the pointer must come after all entries are filled, since entry() reads them without
    // the mutex once it sees a non-null pointer.
    blocks_[block_index].store(published, std::memory_order_release);
    return published;
  }

  std::mutex mutex_;
  std::array<std::atomic<const FoldEntry*>, fold_block_count> blocks_{};
  std::array<std::unique_ptr<FoldEntry[]>, fold_block_count> owned_{};
};

FoldTable& fold_table() {
  static FoldTable table;
  return table;
}

// Eight ASCII bytes with A-Z lowered at once: a byte's top bit after adding 0x3F says
// it is at least 'A', after adding 0x25 that it is past 'Z'.
std::uint64_t lower_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t at_least_a = word + ones * (0x80 - 'A');
  const std::uint64_t past_z = word + ones * (0x80 - 'Z' - 1);
  const std::uint64_t upper = at_least_a & ~past_z & (ones * 0x80);
  // Shifting the marker 0x80 right by two gives 0x20, the bit that separates 'A' (0x41) from 'a'
  // (0x61).
  return word | (upper >> 2);
}

// Appends without clearing, which lets tags() join several texts in one buffer. add_folded_bytes
// mirrors this folding, so a change to one has to be made in the other, or the byte filter will
// drop items that should match.
void append_folded(std::string& out, std::string_view text) {
  FoldTable& table = fold_table();
  std::size_t position = 0;
  while (position < text.size()) {
    // ASCII folds to itself with A-Z lowered; most titles, addresses and tags are ASCII.
    if (position + 8 <= text.size()) {
      std::uint64_t word;
      // The copy allows any alignment. Byte order does not matter, because each byte is changed in
      // place and written back the same way.
      std::memcpy(&word, text.data() + position, 8);
      // One byte of 0x80 or more anywhere in the eight sends the loop to the single-character path
      // below; the eight-byte step is tried again after each character.
      if ((word & 0x8080808080808080ull) == 0) {
        word = lower_ascii_word(word);
        char bytes[8];
        std::memcpy(bytes, &word, 8);
        out.append(bytes, 8);
        position += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++position;
      continue;
    }
    std::size_t next = position;  // keeps `position` itself out of memory
    const FoldEntry& entry = table.entry(unicode::decode_next(text, next));
    position = next;
    out.append(entry.bytes, entry.length);
  }
}

void fold_into(std::string& out, std::string_view text) {
  out.clear();
  append_folded(out, text);
}

bool is_alphanumeric(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= U'a' && code_point <= U'z') ||
           (code_point >= U'A' && code_point <= U'Z') || (code_point >= U'0' && code_point <= U'9');
  }
  return unicode::is_alphabetic(code_point) || unicode::is_numeric(code_point);
}

// Whether the initials of the folded title (the first character of each piece between
// characters that are neither alphabetic nor numeric) begin with `word`. Stops as soon
// as the answer is known.
bool initials_begin_with(std::string_view folded_title, std::string_view word) {
  std::size_t matched = 0;
  bool in_piece = false;
  for (auto it = unicode::CodePoints(folded_title).begin(),
            end = unicode::CodePoints(folded_title).end();
       it != end; ++it) {
    if (!is_alphanumeric(*it)) {
      in_piece = false;
      continue;
    }
    if (in_piece) continue;
    in_piece = true;
    const std::string_view initial = folded_title.substr(it.offset(), it.length());
    // An initial can take several bytes, so whole characters are compared, cut to what is left of
    // the word.
    const std::size_t compared = std::min(initial.size(), word.size() - matched);
    if (initial.substr(0, compared) != word.substr(matched, compared)) return false;
    matched += compared;
    if (matched == word.size()) return true;
  }
  // The title ran out of pieces before the word was used up: "awp" against "acme web" ends here.
  return false;
}

// Folded once, on first use, and indexed by the numeric value of the category, so the values have
// to run from 0 to item_category_count - 1. The strings live until the program ends, so views into
// them do not expire.
const std::array<std::string, item_category_count>& folded_category_labels() {
  static const std::array<std::string, item_category_count> labels = [] {
    std::array<std::string, item_category_count> out;
    for (std::size_t i = 0; i < item_category_count; ++i) {
      out[i] = normalize_search_text(category_display_label(static_cast<ItemCategory>(i)));
    }
    return out;
  }();
  return labels;
}

// The folded texts of one item, each made on first use. The buffers are reused from
// item to item so a search allocates almost nothing.
class FoldedItem {
 public:
  // Clears only the flags; the buffers keep their old text until the field is asked for again. It
  // has to be called before any accessor, the summary must outlive its use here, and views handed
  // out for the previous item must no longer be used.
  void reset(const VaultItemSummary& summary) {
    summary_ = &summary;
    done_ = 0;
  }

  std::string_view title() { return field(kTitle, title_, summary_->title); }
  std::string_view subtitle() { return field(kSubtitle, subtitle_, summary_->subtitle); }
  std::string_view url() { return optional_field(kUrl, url_, summary_->primaryURL); }
  std::string_view slug() { return optional_field(kSlug, slug_, summary_->projectSlug); }
  std::string_view folder() { return optional_field(kFolder, folder_, summary_->folder); }
  std::string_view tags() {
    if (!(done_ & kTags)) {
      tags_.clear();
      for (std::size_t i = 0; i < summary_->tags.size(); ++i) {
        // The space keeps a word from matching across two tags: "dev" and "ops" become "dev ops",
        // which does not contain "vop". Words from search_query_words hold no white space, so they
        // cannot match the separator itself.
        if (i > 0) tags_.push_back(' ');
        append_folded(tags_, summary_->tags[i]);
      }
      done_ |= kTags;
    }
    return tags_;
  }
  std::string_view label() const {
    const auto index = static_cast<std::size_t>(summary_->category);
    check(index < item_category_count, "ItemCategory out of range");
    return folded_category_labels()[index];
  }

 private:
  // One bit per buffer in done_. The label has none because its folded text is shared by all items
  // of a category.
  enum : unsigned { kTitle = 1, kSubtitle = 2, kUrl = 4, kSlug = 8, kFolder = 16, kTags = 32 };

  std::string_view field(unsigned bit, std::string& buffer, std::string_view raw) {
    if (!(done_ & bit)) {
      fold_into(buffer, raw);
      done_ |= bit;
    }
    return buffer;
  }
  std::string_view optional_field(unsigned bit, std::string& buffer,
                                  const std::optional<std::string>& raw) {
    // An absent field folds to an empty text, in which no non-empty word is found.
    return field(bit, buffer, raw ? std::string_view(*raw) : std::string_view());
  }

  const VaultItemSummary* summary_ = nullptr;
  unsigned done_ = 0;
  std::string title_, subtitle_, url_, slug_, folder_, tags_;
};

// Letters and digits a bit each; any other byte shares one of the remaining bits.
std::uint64_t byte_bit(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return std::uint64_t{1} << (byte - 'a');
  if (byte >= '0' && byte <= '9') return std::uint64_t{1} << (26 + byte - '0');
  return std::uint64_t{1} << (36 + byte % 28);
}

std::uint64_t bytes_of(std::string_view folded) {
  std::uint64_t bits = 0;
  for (const char byte : folded) bits |= byte_bit(static_cast<unsigned char>(byte));
  return bits;
}

// The bits of the text as append_folded would write it, without writing it.
void add_folded_bytes(std::uint64_t& bits, std::string_view text) {
  FoldTable& table = fold_table();
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
      bits |= byte_bit(static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++position;
      continue;
    }
    const FoldEntry& entry = table.entry(unicode::decode_next(text, position));
    bits |= bytes_of(std::string_view(entry.bytes, entry.length));
  }
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Every word must match somewhere, or the item is no hit. Each word earns only its best place, and
// the sums add up: for the title "github", the words "git" and "hub" give 95 + 75 = 170, or 178
// for a favorite. The tests run from highest to lowest score, so the lazy accessors leave later
// fields unfolded when an earlier one matches.
std::optional<std::int32_t> score_folded(FoldedItem& item, bool is_favorite,
                                         std::span<const std::string> words) {
  // For a single word, 8 outweighs the steps of 5, as between initials and subtitle, but not the
  // steps of 10 or more, as between a title prefix and a match inside the title.
  std::int32_t score = is_favorite ? 8 : 0;
  for (const std::string& word : words) {
    const std::string_view title = item.title();
    if (title == word) {
      score += 120;
    } else if (title.starts_with(word)) {
      score += 95;
    } else if (contains(title, word)) {
      score += 75;
    } else if (!word.empty() && initials_begin_with(title, word)) {
      // Reached only if the title does not contain the word, so "aw" in "awning works" scores 95
      // as a prefix, not 65.
      score += 65;
    } else if (contains(item.subtitle(), word)) {
      score += 60;
    } else if (contains(item.url(), word)) {
      score += 55;
    } else if (contains(item.tags(), word)) {
      score += 45;
    } else if (contains(item.slug(), word) || contains(item.folder(), word)) {
      score += 40;
    } else if (contains(item.label(), word)) {
      score += 25;
    } else {
      return std::nullopt;
    }
  }
  return score;
}

// ---- Ordering ------------------------------------------------------------------------

std::weak_ordering title_order(const SummaryOrderKey& a, const SummaryOrderKey& b) {
  if (a.title_head != b.title_head) {
    return a.title_head < b.title_head ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const int c = a.title.compare(b.title);  // byte-wise: char_traits<char> compares unsigned
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// "Less" means listed earlier, here and in the other orderings.
std::weak_ordering favorites_first(bool a, bool b) {
  if (a == b) return std::weak_ordering::equivalent;
  return a ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::weak_ordering compare_keys(const SummaryOrderKey& a, bool a_favorite, const SummaryOrderKey& b,
                                bool b_favorite, ListSortMode mode) {
  // The operands are swapped so that the larger timestamp comes first.
  const auto newest_first = [&] { return b.updated <=> a.updated; };
  switch (mode) {
    case ListSortMode::TitleAz:
      if (auto c = title_order(a, b); c != 0) return c;
      return newest_first();
    case ListSortMode::FavoritesFirst:
      if (auto c = favorites_first(a_favorite, b_favorite); c != 0) return c;
      if (auto c = newest_first(); c != 0) return c;
      return title_order(a, b);
    case ListSortMode::Recent:
    // A value outside the enum sorts as Recent. mode_order has to keep the same cases and the same
    // order of tests, so that sorted hits agree with summary_order_by_mode.
    default:
      if (auto c = newest_first(); c != 0) return c;
      return title_order(a, b);
  }
}

// Scores candidates[first, last) in order; the hits keep that order.
std::vector<ranking::Hit> score_range(std::span<const ranking::Candidate> candidates,
                                      std::size_t first, std::size_t last,
                                      std::span<const std::string> words) {
  std::vector<ranking::Hit> hits;
  // Local to the call, so each slice has its own buffers and threads do not share them.
  FoldedItem item;
  const std::uint64_t needed = ranking::word_bytes(words);
  for (std::size_t i = first; i < last; ++i) {
    // Skips an item if some byte class in the words occurs nowhere in its texts, before anything
    // is folded. With needed bits for 'q' and 'x' and a text without 'x', the result is non-zero.
    // Passing proves nothing about order or position, so score_folded still decides.
    if ((needed & ~candidates[i].text_bytes) != 0) continue;
    const VaultItemSummary& summary = *candidates[i].summary;
    item.reset(summary);
    if (auto score = score_folded(item, summary.isFavorite, words)) {
      // The index counts from the start of all candidates, not of the slice, so hits from
      // different slices can be joined unchanged.
      hits.push_back(ranking::Hit{static_cast<std::uint32_t>(i), *score});
    }
  }
  return hits;
}

// What a comparison of two hits reads, side by side so sorting rarely leaves the vector:
// the title itself is read only when the first eight bytes of two keys agree.
struct Ranked {
  std::int64_t updated = 0;
  std::uint64_t title_head = 0;
  // Points into the candidate's key, which must stay in place while the copies are compared. It is
  // null when title_head holds a rank.
  const std::string* title = nullptr;
  std::uint32_t index = 0;
  std::int32_t score = 0;
  bool favorite = false;
};

// A rank and a title head cannot be compared with each other, so the candidates of one call have
// to be all ranked or all unranked.
Ranked ranked_of(std::span<const ranking::Candidate> candidates, const ranking::Hit& hit) {
  const ranking::Candidate& candidate = candidates[hit.index];
  if (candidate.ranked) {
    // The rank orders as the whole title key does, so it takes the head's place.
    return Ranked{candidate.updated, candidate.title_rank, nullptr, hit.index,
                  hit.score,         candidate.favorite};
  }
  check(candidate.key != nullptr, "ranking a candidate without its key");
  return Ranked{candidate.key->updated,
                candidate.key->title_head,
                &candidate.key->title,
                hit.index,
                hit.score,
                candidate.summary->isFavorite};
}

std::weak_ordering title_order(const Ranked& a, const Ranked& b) {
  if (a.title_head != b.title_head) {
    return a.title_head < b.title_head ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Without titles there is nothing more to read: equal ranks mean equal titles.
  if (a.title == nullptr || b.title == nullptr) return std::weak_ordering::equivalent;
  const int c = a.title->compare(*b.title);
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// compare_keys on the ranked copies.
std::weak_ordering mode_order(const Ranked& a, const Ranked& b, ListSortMode mode) {
  const auto newest_first = [&] { return b.updated <=> a.updated; };
  switch (mode) {
    case ListSortMode::TitleAz:
      if (auto c = title_order(a, b); c != 0) return c;
      return newest_first();
    case ListSortMode::FavoritesFirst:
      if (auto c = favorites_first(a.favorite, b.favorite); c != 0) return c;
      if (auto c = newest_first(); c != 0) return c;
      return title_order(a, b);
    case ListSortMode::Recent:
    default:
      if (auto c = newest_first(); c != 0) return c;
      return title_order(a, b);
  }
}

// Score decides first, then the mode if one is given, then the tie rule. The index is unique to a
// candidate, so two different hits are never equal. That gives std::sort a strict order and lets
// first_hit compare slice winners in any sequence with the same result.
bool ranks_before(const Ranked& a, const Ranked& b, std::optional<ListSortMode> mode,
                  ranking::Ties ties) {
  if (a.score != b.score) return a.score > b.score;
  if (mode) {
    if (auto c = mode_order(a, b, *mode); c != 0) return c < 0;
  }
  if (ties == ranking::Ties::ListOrder) {
    if (auto c = favorites_first(a.favorite, b.favorite); c != 0) return c < 0;
    if (auto c = title_order(a, b); c != 0) return c < 0;
  }
  return a.index < b.index;
}

}  // namespace

namespace ranking {

// Has to cover each text that score_folded searches. A field added there but not here would make
// the filter skip items that match only in that field. Initials need no bits of their own, since
// their bytes come from the title.
std::uint64_t text_bytes(const VaultItemSummary& summary) {
  static const std::array<std::uint64_t, item_category_count> label_bytes = [] {
    std::array<std::uint64_t, item_category_count> out{};
    for (std::size_t i = 0; i < item_category_count; ++i) {
      out[i] = bytes_of(folded_category_labels()[i]);
    }
    return out;
  }();
  const auto category = static_cast<std::size_t>(summary.category);
  check(category < item_category_count, "ItemCategory out of range");
  std::uint64_t bits = label_bytes[category];
  add_folded_bytes(bits, summary.title);
  add_folded_bytes(bits, summary.subtitle);
  if (summary.primaryURL) add_folded_bytes(bits, *summary.primaryURL);
  if (summary.projectSlug) add_folded_bytes(bits, *summary.projectSlug);
  if (summary.folder) add_folded_bytes(bits, *summary.folder);
  for (const std::string& tag : summary.tags) add_folded_bytes(bits, tag);
  if (summary.tags.size() > 1) bits |= byte_bit(' ');  // the tags are searched joined
  return bits;
}

// The words can be merged into one mask because an item must match all of them. No words give 0,
// which filters out nothing.
std::uint64_t word_bytes(std::span<const std::string> words) {
  std::uint64_t bits = 0;
  for (const std::string& word : words) bits |= bytes_of(word);
  return bits;
}

std::vector<Hit> find_hits(std::span<const Candidate> candidates,
                           std::span<const std::string> words, std::size_t per_thread) {
  // Hit and Ranked store positions in 32 bits; a longer list would wrap around.
  check(candidates.size() <= std::numeric_limits<std::uint32_t>::max(), "too many summaries");
  std::vector<Hit> hits;
  // Without words every candidate is a hit, in its given order, and none of the texts is read.
  if (words.empty()) {
    hits.resize(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      hits[i].index = static_cast<std::uint32_t>(i);
    }
    return hits;
  }
  auto slices = run_in_slices(candidates.size(), per_thread, max_threads,
                              [&](std::size_t first, std::size_t last) {
                                return score_range(candidates, first, last, words);
                              });
  // A single slice is handed over as it is, which saves copying its hits.
  if (slices.size() == 1) return std::move(slices.front());
  for (const auto& slice : slices) hits.insert(hits.end(), slice.begin(), slice.end());
  return hits;
}

// Sorts compact copies and writes them back over the hits. Only candidates named by a hit are
// looked at, so only those need a key or a rank.
void sort_hits(std::vector<Hit>& hits, std::span<const Candidate> candidates,
               std::optional<ListSortMode> mode, Ties ties) {
  std::vector<Ranked> ranked;
  ranked.reserve(hits.size());
  for (const Hit& hit : hits) ranked.push_back(ranked_of(candidates, hit));
  // The candidate index breaks every tie, so an unstable sort gives the stable order.
  std::sort(ranked.begin(), ranked.end(),
            [=](const Ranked& a, const Ranked& b) { return ranks_before(a, b, mode, ties); });
  for (std::size_t i = 0; i < ranked.size(); ++i) hits[i] = Hit{ranked[i].index, ranked[i].score};
}

// Finds what would come first after find_hits and sort_hits, without storing or sorting the hits:
// each slice keeps its best, and the bests are then compared.
std::optional<std::uint32_t> first_hit(std::span<const Candidate> candidates,
                                       std::span<const std::string> words,
                                       std::optional<ListSortMode> mode, Ties ties,
                                       std::size_t per_thread) {
  check(candidates.size() <= std::numeric_limits<std::uint32_t>::max(), "too many summaries");
  const auto best_in = [&](std::size_t first, std::size_t last) -> std::optional<Ranked> {
    std::optional<Ranked> best;
    FoldedItem item;
    const std::uint64_t needed = word_bytes(words);
    for (std::size_t i = first; i < last; ++i) {
      if ((needed & ~candidates[i].text_bytes) != 0) continue;
      const VaultItemSummary& summary = *candidates[i].summary;
      std::int32_t score = 0;
      // Without words the score stays 0 for all, favorites included, so the mode and the tie rule
      // alone choose the winner.
      if (!words.empty()) {
        item.reset(summary);
        const auto scored = score_folded(item, summary.isFavorite, words);
        if (!scored) continue;
        score = *scored;
      }
      const Ranked here = ranked_of(candidates, Hit{static_cast<std::uint32_t>(i), score});
      if (!best || ranks_before(here, *best, mode, ties)) best = here;
    }
    return best;
  };
  // Without words every candidate is a hit and the pass is cheap: one thread.
  const std::size_t slice_items = words.empty() ? candidates.size() + 1 : per_thread;
  std::optional<Ranked> best;
  for (const auto& slice_best :
       run_in_slices(candidates.size(), slice_items, max_threads, best_in)) {
    if (slice_best && (!best || ranks_before(*slice_best, *best, mode, ties))) best = slice_best;
  }
  if (!best) return std::nullopt;
  return best->index;
}

std::vector<VaultItemSummary> copy_summaries(const SummaryMap& summaries,
                                             std::span<const std::uint32_t> slots) {
  // Far enough ahead for the summary to arrive before its texts are asked for, and for
  // those before the copy reads them.
  constexpr std::size_t summary_ahead = 16;
  // Smaller than summary_ahead on purpose: finding the text pointers means reading the summary
  // itself, which was requested eight steps earlier.
  constexpr std::size_t texts_ahead = 8;
  // Large listings are copied on several threads: the copy is bound by memory and the
  // allocator, which a single thread leaves mostly idle.
  constexpr std::size_t copies_per_thread = 16384;
  constexpr std::size_t max_copy_threads = 8;
  const auto prefetch_text = [](const std::string& text) { __builtin_prefetch(text.data()); };
  // Sized before the threads start, so each one assigns to its own elements and the vector never
  // reallocates under them.
  std::vector<VaultItemSummary> out(slots.size());
  const auto copy_range = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      // Bounded by the end of the slice, so no slot past the end of the span is read. The last
      // items are simply copied without a prefetch.
      if (i + summary_ahead < last) {
        const char* ahead =
            reinterpret_cast<const char*>(&summaries.cached_at(slots[i + summary_ahead]).summary);
        for (std::size_t line = 0; line < sizeof(VaultItemSummary); line += 64) {
          __builtin_prefetch(ahead + line);
        }
      }
      if (i + texts_ahead < last) {
        const VaultItemSummary& ahead = summaries.cached_at(slots[i + texts_ahead]).summary;
        prefetch_text(ahead.title);
        prefetch_text(ahead.subtitle);
        if (ahead.primaryURL) prefetch_text(*ahead.primaryURL);
        if (ahead.folder) prefetch_text(*ahead.folder);
        if (!ahead.tags.empty()) __builtin_prefetch(ahead.tags.data());
      }
      out[i] = summaries.cached_at(slots[i]).summary;
    }
    return true;
  };
  (void)run_in_slices(slots.size(), copies_per_thread, max_copy_threads, copy_range);
  return out;
}

}  // namespace ranking

namespace {}  // namespace

// The match is exact and case-sensitive: "AZ", an empty text and any unknown name all give Recent.
ListSortMode list_sort_mode_from_text(std::string_view sort_order) noexcept {
  if (sort_order == "az") return ListSortMode::TitleAz;
  if (sort_order == "favorites") return ListSortMode::FavoritesFirst;
  return ListSortMode::Recent;
}

// Queries and item texts go through the same folding, which is what allows plain byte comparison
// afterwards.
std::string normalize_search_text(std::string_view text) {
  std::string out;
  // A starting size, not a limit: lowering can lengthen a character, as U+023A (two bytes) becomes
  // U+2C65 (three bytes).
  out.reserve(text.size());
  append_folded(out, text);
  return out;
}

// "  Café   Login " gives "cafe" and "login". Runs of white space produce no empty words, a blank
// query gives an empty list, and repeated words are kept, so each repetition adds to the score
// again.
std::vector<std::string> search_query_words(std::string_view query) {
  const std::string folded = normalize_search_text(unicode::trim_white_space(query));
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (auto it = unicode::CodePoints(folded).begin(), end = unicode::CodePoints(folded).end();
       it != end; ++it) {
    const bool space = unicode::is_white_space(*it);
    if (space && in_word) {
      words.emplace_back(folded.substr(word_start, it.offset() - word_start));
    } else if (!space && !in_word) {
      word_start = it.offset();
    }
    in_word = !space;
  }
  // A word that reaches the end of the text has no white space after it to close it in the loop.
  if (in_word) words.emplace_back(folded.substr(word_start));
  return words;
}

// With no words the result is 8 for a favorite and 0 otherwise, not an empty optional.
std::optional<std::int32_t> score_summary_for_query(const VaultItemSummary& summary,
                                                    std::span<const std::string> query_words) {
  FoldedItem item;
  item.reset(summary);
  return score_folded(item, summary.isFavorite, query_words);
}

// Builds both keys on every call, which suits single comparisons; sort_hits works from keys made
// beforehand.
std::weak_ordering summary_order_by_mode(const VaultItemSummary& a, const VaultItemSummary& b,
                                         ListSortMode mode) {
  return compare_keys(summary_order_key(a), a.isFavorite, summary_order_key(b), b.isFavorite, mode);
}

// Has no positional tie-break, unlike ranks_before, so hits with equal score, date and title
// compare as equivalent.
std::weak_ordering search_hit_order(const ScoredSummary& a, const ScoredSummary& b,
                                    ListSortMode mode) {
  check(a.summary != nullptr && b.summary != nullptr, "scored summary without a summary");
  if (a.score != b.score) {
    return a.score > b.score ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return summary_order_by_mode(*a.summary, *b.summary, mode);
}

std::vector<VaultItemSummary> search_summaries(std::span<const VaultItemSummary> summaries,
                                               std::string_view query, ListSortMode mode) {
  check(summaries.size() <= std::numeric_limits<std::uint32_t>::max(), "too many summaries");
  const std::vector<std::string> words = search_query_words(query);
  std::vector<ranking::Candidate> candidates(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) candidates[i].summary = &summaries[i];
  std::vector<ranking::Hit> hits = ranking::find_hits(candidates, words);

  // These summaries are not in the cache: their keys are made here, once per hit.
  std::vector<SummaryOrderKey> keys;
  // Needed for correctness, not only speed: candidates keep pointers into this vector, and a
  // reallocation would leave them dangling.
  keys.reserve(hits.size());
  for (const ranking::Hit& hit : hits) {
    keys.push_back(summary_order_key(summaries[hit.index]));
    candidates[hit.index].key = &keys.back();
  }
  // Full ties keep the order of `summaries`, as a stable sort would.
  ranking::sort_hits(hits, candidates, mode, ranking::Ties::Position);

  std::vector<VaultItemSummary> result;
  result.reserve(hits.size());
  for (const ranking::Hit& hit : hits) result.push_back(summaries[hit.index]);
  return result;
}

// Returns a position in `summaries`, or nothing if no item matches or the list is empty. After the
// score and the mode, ties go to favorites, then to the title, then to the earlier position.
std::optional<std::size_t> first_search_hit(std::span<const VaultItemSummary* const> summaries,
                                            std::string_view query, ListSortMode mode,
                                            std::size_t items_per_thread) {
  const std::vector<std::string> words = search_query_words(query);
  std::vector<SummaryOrderKey> keys;
  // Every summary gets a key here, because first_hit ranks candidates while it scans. As in
  // search_summaries, the reserve keeps the stored key pointers valid.
  keys.reserve(summaries.size());
  std::vector<ranking::Candidate> candidates(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    keys.push_back(summary_order_key(*summaries[i]));
    candidates[i] = ranking::Candidate{summaries[i], &keys.back()};
  }
  const auto found = ranking::first_hit(candidates, words, mode, ranking::Ties::ListOrder,
                                        std::max<std::size_t>(1, items_per_thread));
  // A zero items_per_thread was raised to 1 above, so a caller may pass 0 without asking for empty
  // slices.
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace korvala
