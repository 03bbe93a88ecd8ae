// The engine's cache of the open partition's summaries by item id. Each entry carries
// its list-order key, made once when the summary enters the cache, so listing and
// searching never lower-case a title per comparison. The entries sit side by side with a
// compact row of the fields every listing filters, counts and orders by, so a pass over
// the whole partition reads full summaries only for the rows it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"

namespace korvala {

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    // Version-4 ids are random: their first bytes hash well as they are.
    std::uint64_t head = 0;
    std::memcpy(&head, id.data(), sizeof head);
    return static_cast<std::size_t>(head);
  }
};

// What the list orders compare besides the favourite flag.
struct SummaryOrderKey {
  std::string title;             // unicode::title_sort_key, compared byte-wise
  std::uint64_t title_head = 0;  // its first eight bytes, big-endian, zero-padded
  std::int64_t updated = 0;      // updatedAt in whole milliseconds
};
SummaryOrderKey summary_order_key(const VaultItemSummary& summary);

struct CachedSummary {
  VaultItemSummary summary;
  SummaryOrderKey key;
};

// The fields of one entry that scopes, counts and orders read, copied from its summary.
struct SummaryHotFields {
  std::int64_t updated = 0;      // the key's
  std::uint64_t text_bytes = 0;  // which bytes its folded search texts hold
  double expires_at = 0;         // meaningful when has_expiry
  std::int32_t renewal_reminder_days = 0;
  ItemCategory category = ItemCategory::Login;
  bool is_favorite = false;
  bool is_trashed = false;
  bool has_expiry = false;
};

// A map from id to summary whose values can only be replaced whole, so an entry's key and
// hot fields always match its summary. Entries are kept contiguous in slots; iteration
// runs in slot order (insertion order, an erased entry's slot taken by the last one).
//
// The title ranks and the folder and tag texts are made by the first reader after a
// change: readers must not run concurrently with each other (the engine's lock
// serialises every use).
class SummaryMap {
 public:
  struct Entry {
    const Uuid& first;
    const VaultItemSummary& second;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    struct pointer {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };

    const_iterator() = default;
    Entry operator*() const { return Entry{map_->ids_[slot_], map_->entries_[slot_].summary}; }
    pointer operator->() const { return pointer{**this}; }
    const CachedSummary& cached() const { return map_->entries_[slot_]; }
    std::size_t slot() const noexcept { return slot_; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++slot_;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class SummaryMap;
    const_iterator(const SummaryMap* map, std::size_t slot) : map_(map), slot_(slot) {}
    const SummaryMap* map_ = nullptr;
    std::size_t slot_ = 0;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size()); }
  const_iterator find(const Uuid& id) const;
  bool contains(const Uuid& id) const { return slots_.contains(id); }
  // The summary of `id`; a missing id is a broken invariant.
  const VaultItemSummary& at(const Uuid& id) const;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  void insert_or_assign(const Uuid& id, VaultItemSummary summary);
  std::size_t erase(const Uuid& id);
  void clear() noexcept;
  void reserve(std::size_t count);

  // --- By slot, for passes over the whole partition ------------------------------------
  std::span<const SummaryHotFields> hot_fields() const noexcept { return hot_; }
  const CachedSummary& cached_at(std::size_t slot) const { return entries_[slot]; }
  // Per slot, the place of its title key among all keys: equal keys share a rank, and
  // ranks compare as the keys do byte-wise.
  std::span<const std::uint32_t> title_ranks() const;
  // Of the untrashed entries: the folders and the tags, trimmed, distinct, in UTF-8 byte
  // order.
  const std::vector<std::string>& trimmed_folders() const;
  const std::vector<std::string>& trimmed_tags() const;

 private:
  void make_texts() const;

  std::vector<Uuid> ids_;
  std::vector<CachedSummary> entries_;
  std::vector<SummaryHotFields> hot_;
  std::unordered_map<Uuid, std::uint32_t, UuidHash> slots_;

  mutable std::vector<std::uint32_t> title_ranks_;
  mutable bool ranks_current_ = true;
  mutable std::vector<std::string> folders_;
  mutable std::vector<std::string> tags_;
  mutable bool texts_current_ = true;
};

}  // namespace korvala
