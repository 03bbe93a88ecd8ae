// The summary cache's keys.
#include "korvala/vault/summary_map.h"

#include <cmath>
#include <limits>

#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// Rounded half away from zero, saturated, NaN as 0.
std::int64_t whole_millis(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::uint64_t big_endian_head(const std::string& text) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head <<= 8;
    if (i < text.size()) head |= static_cast<unsigned char>(text[i]);
  }
  return head;
}

}  // namespace

SummaryOrderKey summary_order_key(const VaultItemSummary& summary) {
  SummaryOrderKey key;
  key.title = unicode::title_sort_key(summary.title);
  key.title_head = big_endian_head(key.title);
  key.updated = whole_millis(summary.updatedAt);
  return key;
}

const VaultItemSummary& SummaryMap::at(const Uuid& id) const {
  const auto found = table_.find(id);
  check(found != table_.end(), "summary cache has no such id");
  return found->second.summary;
}

void SummaryMap::insert_or_assign(const Uuid& id, VaultItemSummary summary) {
  SummaryOrderKey key = summary_order_key(summary);
  table_.insert_or_assign(id, CachedSummary{std::move(summary), std::move(key)});
}

}  // namespace korvala
