// The summary cache: contiguous entries, their hot fields, and the title ranks and
// folder and tag texts made again only after a change that moves them.
#include "korvala/vault/summary_map.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <string_view>

#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"
#include "summary_ranking.h"

namespace korvala {

namespace {

// Rounded half away from zero, saturated, NaN as 0.
std::int64_t whole_millis(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limit is 2^63 as a double, because the largest int64 has no exact double. Casting a value
  // outside the range would be undefined.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Packs the first eight bytes with the first one on top and zeros after a short text, so comparing
// heads as integers agrees with comparing the bytes: "ab" gives 0x6162000000000000. Equal heads
// decide nothing, since the texts may differ later.
std::uint64_t big_endian_head(const std::string& text) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head <<= 8;
    if (i < text.size()) head |= static_cast<unsigned char>(text[i]);
  }
  return head;
}

SummaryHotFields hot_fields_of(const VaultItemSummary& summary, const SummaryOrderKey& key) {
  SummaryHotFields hot;
  hot.updated = key.updated;
  hot.text_bytes = ranking::text_bytes(summary);
  hot.has_expiry = summary.expiresAt.has_value();
  // The 0 only fills the field, so has_expiry must be tested before expires_at is used.
  hot.expires_at = summary.expiresAt.value_or(0);
  hot.renewal_reminder_days = summary.renewalReminderDays;
  hot.category = summary.category;
  hot.is_favorite = summary.isFavorite;
  hot.is_trashed = summary.isTrashed;
  return hot;
}

// Whether replacing `before` with `after` can change the folder and tag texts.
bool texts_differ(const VaultItemSummary& before, const VaultItemSummary& after) {
  // Trashed entries add nothing to the texts, so changes between two trashed states don't matter.
  if (before.isTrashed && after.isTrashed) return false;
  return before.isTrashed != after.isTrashed || before.folder != after.folder ||
         before.tags != after.tags;
}

// Distinct texts in UTF-8 byte order (std::string compares as unsigned bytes); a text
// already present costs no allocation.
void add_trimmed(std::set<std::string, std::less<>>& texts, std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty() || texts.contains(trimmed)) return;
  texts.emplace(trimmed);
}

}  // namespace

SummaryOrderKey summary_order_key(const VaultItemSummary& summary) {
  SummaryOrderKey key;
  key.title = unicode::title_sort_key(summary.title);
  // Taken from the sort key and not from the raw title, so that it orders the same way as the key.
  key.title_head = big_endian_head(key.title);
  key.updated = whole_millis(summary.updatedAt);
  return key;
}

SummaryMap::const_iterator SummaryMap::find(const Uuid& id) const {
  const auto found = slots_.find(id);
  return found == slots_.end() ? end() : const_iterator(this, found->second);
}

const VaultItemSummary& SummaryMap::at(const Uuid& id) const {
  const auto found = slots_.find(id);
  check(found != slots_.end(), "summary cache has no such id");
  return entries_[found->second].summary;
}

void SummaryMap::insert_or_assign(const Uuid& id, VaultItemSummary summary) {
  // The key and hot fields are derived before the summary is moved from below.
  SummaryOrderKey key = summary_order_key(summary);
  const SummaryHotFields hot = hot_fields_of(summary, key);
  const auto found = slots_.find(id);
  if (found != slots_.end()) {
    CachedSummary& entry = entries_[found->second];
    // Ranks depend on title keys alone, so a new change time or favourite flag keeps them valid.
    if (entry.key.title != key.title) ranks_current_ = false;
    // Has to run before the entry is overwritten, while the old folder and tags can still be read.
    if (texts_differ(entry.summary, summary)) texts_current_ = false;
    entry = CachedSummary{std::move(summary), std::move(key)};
    hot_[found->second] = hot;
    return;
  }
  // Slots are stored as 32-bit numbers.
  check(entries_.size() < std::numeric_limits<std::uint32_t>::max(), "too many summaries");
  if (!summary.isTrashed && (summary.folder || !summary.tags.empty())) texts_current_ = false;
  slots_.emplace(id, static_cast<std::uint32_t>(entries_.size()));
  ids_.push_back(id);
  entries_.push_back(CachedSummary{std::move(summary), std::move(key)});
  hot_.push_back(hot);
  // The new slot has no rank yet, whatever its title.
  ranks_current_ = false;
}

std::size_t SummaryMap::erase(const Uuid& id) {
  const auto found = slots_.find(id);
  if (found == slots_.end()) return 0;
  // The id, entry and hot arrays share one slot number, as do the ranks while current, so they
  // must shrink together.
  const std::size_t slot = found->second;
  const std::size_t last = entries_.size() - 1;
  if (!entries_[slot].summary.isTrashed) texts_current_ = false;
  slots_.erase(found);
  if (slot != last) {
    // The last entry moves into the hole; ranks only compare, so they stay as they are.
    ids_[slot] = ids_[last];
    // Erasing slot 1 of 4 moves slot 3 into it, so slots and references taken before an erase can
    // no longer be relied on.
    entries_[slot] = std::move(entries_[last]);
    hot_[slot] = hot_[last];
    // Stale ranks may be shorter than the entries, so they are touched only while current.
    if (ranks_current_) title_ranks_[slot] = title_ranks_[last];
    // The id array already names the moved entry here, so this points that id at its new slot.
    slots_[ids_[slot]] = static_cast<std::uint32_t>(slot);
  }
  ids_.pop_back();
  entries_.pop_back();
  hot_.pop_back();
  if (ranks_current_) title_ranks_.pop_back();
  return 1;
}

void SummaryMap::clear() noexcept {
  ids_.clear();
  entries_.clear();
  hot_.clear();
  slots_.clear();
  title_ranks_.clear();
  // With no entries, the empty ranks and texts are already correct.
  ranks_current_ = true;
  folders_.clear();
  tags_.clear();
  texts_current_ = true;
}

void SummaryMap::reserve(std::size_t count) {
  ids_.reserve(count);
  entries_.reserve(count);
  hot_.reserve(count);
  slots_.reserve(count);
}

// Ranks are rebuilt on demand from a const method, so concurrent readers of one map need outside
// locking. The returned span is good until the map next changes.
std::span<const std::uint32_t> SummaryMap::title_ranks() const {
  if (ranks_current_) return title_ranks_;
  std::vector<std::uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const SummaryOrderKey& x = entries_[a].key;
    const SummaryOrderKey& y = entries_[b].key;
    // Differing heads settle the order without reading the strings.
    if (x.title_head != y.title_head) return x.title_head < y.title_head;
    return x.title < y.title;
  });
  title_ranks_.assign(entries_.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Equal title keys share a rank: the keys "b", "a", "b" get 1, 0, 1. Later ordering steps can
    // then tell a true tie from a difference.
    if (i > 0 && entries_[order[i]].key.title != entries_[order[i - 1]].key.title) ++rank;
    title_ranks_[order[i]] = rank;
  }
  ranks_current_ = true;
  return title_ranks_;
}

void SummaryMap::make_texts() const {
  if (texts_current_) return;
  // The sets sort and remove duplicates in one go; the vectors are then replaced whole.
  std::set<std::string, std::less<>> folders;
  std::set<std::string, std::less<>> tags;
  for (const CachedSummary& entry : entries_) {
    const VaultItemSummary& summary = entry.summary;
    if (summary.isTrashed) continue;
    if (summary.folder) add_trimmed(folders, *summary.folder);
    for (const std::string& tag : summary.tags) add_trimmed(tags, tag);
  }
  folders_.assign(folders.begin(), folders.end());
  tags_.assign(tags.begin(), tags.end());
  texts_current_ = true;
}

const std::vector<std::string>& SummaryMap::trimmed_folders() const {
  make_texts();
  return folders_;
}

const std::vector<std::string>& SummaryMap::trimmed_tags() const {
  make_texts();
  return tags_;
}

}  // namespace korvala
