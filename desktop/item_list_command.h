// The list command behind the sidebar and the item list: the items of a scope that match
// the search, in the chosen order, with the counts over the whole open partition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "korvala/expected.h"
#include "korvala/vault/item_summary.h"
#include "session_state.h"

namespace korvala::desktop {

struct ItemListResponseDto {
  std::vector<VaultItemSummary> items;
  std::uint64_t crossCategoryRescueCount = 0;
  std::map<std::string, std::uint64_t> categoryCounts;  // only categories with items
  std::uint64_t totalActiveCount = 0;
  std::uint64_t favoritesCount = 0;
  std::uint64_t expiringCount = 0;
  std::uint64_t trashedCount = 0;
  std::vector<std::string> folders;  // trimmed, distinct, by UTF-8 bytes
  std::vector<std::string> tags;
};

// Compact JSON, keys in declared order.
std::string serialize_item_list_response(const ItemListResponseDto& response);

// The system's one expiring-soon rule: whole days left (rounded up) at most the item's
// reminder days; an expiry in the past always counts.
bool is_expiring_soon(const VaultItemSummary& summary, double now_millis);

std::string_view item_category_as_str(ItemCategory category) noexcept;

// The summaries that the scope lists, in their given order: "trash", "favorites",
// "expiring", "all", "category:", "folder:", "tag:", anything else as "all".
std::vector<VaultItemSummary> filter_vault_items(const std::vector<VaultItemSummary>& summaries,
                                                 std::string_view scope, double now_millis);

// Stamps the activity time first; "Vault is currently locked" when nothing is open.
Expected<ItemListResponseDto, std::string> list_vault_items(AppSessionState& state,
                                                            std::string_view scope,
                                                            std::string_view query,
                                                            std::string_view sort_order);

CommandResult list_vault_items_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
