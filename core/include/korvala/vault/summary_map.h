// The engine's cache of the open partition's summaries by item id. Each entry carries
// its list-order key, made once when the summary enters the cache, so listing and
// searching never lower-case a title per comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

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

// A map from id to summary whose values can only be replaced whole, so an entry's key
// always matches its summary. Iteration order is the hash table's, as before the key.
class SummaryMap {
  using Table = std::unordered_map<Uuid, CachedSummary, UuidHash>;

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
    Entry operator*() const { return Entry{at_->first, at_->second.summary}; }
    pointer operator->() const { return pointer{**this}; }
    const CachedSummary& cached() const { return at_->second; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class SummaryMap;
    explicit const_iterator(Table::const_iterator at) : at_(at) {}
    Table::const_iterator at_;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return const_iterator(table_.begin()); }
  const_iterator end() const { return const_iterator(table_.end()); }
  const_iterator find(const Uuid& id) const { return const_iterator(table_.find(id)); }
  bool contains(const Uuid& id) const { return table_.contains(id); }
  // The summary of `id`; a missing id is a broken invariant.
  const VaultItemSummary& at(const Uuid& id) const;
  std::size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }

  void insert_or_assign(const Uuid& id, VaultItemSummary summary);
  std::size_t erase(const Uuid& id) { return table_.erase(id); }
  void clear() noexcept { table_.clear(); }
  void reserve(std::size_t count) { table_.reserve(count); }

 private:
  Table table_;
};

}  // namespace korvala
