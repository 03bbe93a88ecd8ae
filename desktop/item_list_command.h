// The list command behind the sidebar and the item list: the items of a scope that match
// the search, in the chosen order, with the counts over the whole open partition.
#pragma once

#include <string>
#include <string_view>

#include "dispatcher.h"
#include "korvala/expected.h"
#include "korvala/vault/summary_query.h"
#include "session_state.h"

namespace korvala::desktop {

// The listing is the core's summary query; the command adds the stamp and the JSON form.
using ItemListResponseDto = SummaryListing;

// Compact JSON, keys in declared order.
std::string serialize_item_list_response(const ItemListResponseDto& response);

// Stamps the activity time first; "Vault is currently locked" when nothing is open.
Expected<ItemListResponseDto, std::string> list_vault_items(AppSessionState& state,
                                                            std::string_view scope,
                                                            std::string_view query,
                                                            std::string_view sort_order);

// list_vault_items and its JSON form in one, the rows written from the cache without
// copying them first.
Expected<std::string, std::string> list_vault_items_json(AppSessionState& state,
                                                         std::string_view scope,
                                                         std::string_view query,
                                                         std::string_view sort_order);

CommandResult list_vault_items_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
