// Listing, counting and the expiring-soon rule.
#include "item_list_command.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "korvala/json/writer.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/search.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

namespace {

// Answers the item list request in one pass over all summaries plus a filter and a search. The
// pass gathers the counts, folders and tags, which depend on neither scope nor query; the scope
// then narrows the items and the search applies the query and sort order. The entry function at
// the end reads the arguments, runs this and turns the response into JSON.
constexpr double kSecondsPerDay = 86400.0;

// Writes rest only on a match, as a view into text, so it is valid no longer than text is. A text
// shorter than the prefix simply does not match, because substr clamps the length.
bool starts_with(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  rest = text.substr(prefix.size());
  return true;
}

// Converting a double outside the int32 range is undefined behavior, so the value is clamped
// first; NaN, which fails both comparisons, is caught before them and becomes 0.
std::int32_t saturated_days(double days) {
  if (std::isnan(days)) return 0;
  if (days <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (days >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(days);
}

void write_texts(json::Writer& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
}

}  // namespace

std::string_view item_category_as_str(ItemCategory category) noexcept {
  return item_category_name(category);
}

bool is_expiring_soon(const VaultItemSummary& summary, double now_millis) {
  if (!summary.expiresAt) return false;
  const double days =
      std::ceil(((*summary.expiresAt / 1000.0) - (now_millis / 1000.0)) / kSecondsPerDay);
  return saturated_days(days) <= summary.renewalReminderDays;
}

// Picks one predicate from the scope and keeps the matching summaries in their given order. The
// predicates hold views into scope, which is fine only because they are used before this function
// returns.
std::vector<VaultItemSummary> filter_vault_items(const std::vector<VaultItemSummary>& summaries,
                                                 std::string_view scope, double now_millis) {
  std::function<bool(const VaultItemSummary&)> listed;
  std::string_view rest;
  if (scope == "trash") {
    listed = [](const VaultItemSummary& s) { return s.isTrashed; };
  } else if (scope == "favorites") {
    listed = [](const VaultItemSummary& s) { return !s.isTrashed && s.isFavorite; };
  } else if (scope == "expiring") {
    listed = [now_millis](const VaultItemSummary& s) {
      return !s.isTrashed && is_expiring_soon(s, now_millis);
    };
  } else if (scope == "all") {
    listed = [](const VaultItemSummary& s) { return !s.isTrashed; };
  } else if (starts_with(scope, "category:", rest)) {
    listed = [rest](const VaultItemSummary& s) {
      return !s.isTrashed && item_category_as_str(s.category) == rest;
    };
  } else if (starts_with(scope, "folder:", rest)) {
    // Compared with the stored text; an item without a folder is in the folder "".
    listed = [rest](const VaultItemSummary& s) {
      return !s.isTrashed && (s.folder ? std::string_view(*s.folder) : std::string_view()) == rest;
    };
  } else if (starts_with(scope, "tag:", rest)) {
    listed = [rest](const VaultItemSummary& s) {
      if (s.isTrashed) return false;
      for (const std::string& tag : s.tags) {
        if (tag == rest) return true;
      }
      return false;
    };
  } else {
    // A scope that matches no known form, such as a misspelled one, lists the same items as "all"
    // instead of failing.
    listed = [](const VaultItemSummary& s) { return !s.isTrashed; };
  }
  std::vector<VaultItemSummary> kept;
  for (const VaultItemSummary& summary : summaries) {
    if (listed(summary)) kept.push_back(summary);
  }
  return kept;
}

Expected<ItemListResponseDto, std::string> list_vault_items(AppSessionState& state,
                                                            std::string_view scope,
                                                            std::string_view query,
                                                            std::string_view sort_order) {
  touch_activity(state);
  VaultEngineHandle engine = current_vault_engine(state);
  // Trashed items are needed too, for trashedCount and for the "trash" scope; the other scopes
  // drop them in the filter.
  auto summaries = list_summaries(*engine, /*include_trashed=*/true);
  if (!summaries) return unexpected(vault_error_to_string(summaries.error()));
  // Read once and used for both the count and the filter, so expiringCount agrees with what the
  // "expiring" scope selects.
  const double now = now_unix_millis();

  ItemListResponseDto response;
  std::set<std::string> folders;
  std::set<std::string> tags;
  for (const VaultItemSummary& summary : *summaries) {
    if (summary.isTrashed) {
      ++response.trashedCount;
      // Everything below therefore describes active items only: a folder or tag used solely by
      // trashed items is not offered.
      continue;
    }
    ++response.totalActiveCount;
    if (summary.isFavorite) ++response.favoritesCount;
    if (is_expiring_soon(summary, now)) ++response.expiringCount;
    ++response.categoryCounts[std::string(item_category_as_str(summary.category))];
    if (summary.folder) {
      std::string_view folder = unicode::trim_white_space(*summary.folder);
      // Trimming comes before the set insert, so "Work" and " Work" give one entry and a blank
      // folder gives none.
      if (!folder.empty()) folders.emplace(folder);
    }
    for (const std::string& tag : summary.tags) {
      std::string_view trimmed = unicode::trim_white_space(tag);
      if (!trimmed.empty()) tags.emplace(trimmed);
    }
  }

  const ListSortMode mode = list_sort_mode_from_text(sort_order);
  const std::vector<VaultItemSummary> kept = filter_vault_items(*summaries, scope, now);
  response.items = search_summaries(kept, query, mode);
  // When a non-blank query finds nothing in a narrower scope, the search is repeated over all
  // active items just for its count: no hits in "favorites" but three elsewhere gives 3. For "all"
  // a repeat would find the same nothing, and "trash" is left out as well.
  if (response.items.empty() && !unicode::trim_white_space(query).empty() && scope != "all" &&
      scope != "trash") {
    const std::vector<VaultItemSummary> active = filter_vault_items(*summaries, "all", now);
    response.crossCategoryRescueCount = search_summaries(active, query, mode).size();
  }
  // std::set orders std::string by unsigned bytes: UTF-8 byte order.
  response.folders.assign(folders.begin(), folders.end());
  response.tags.assign(tags.begin(), tags.end());
  return response;
}

// The pages read these keys by name, and each begin call must be paired with its end call for the
// text to be valid JSON.
std::string serialize_item_list_response(const ItemListResponseDto& response) {
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  writer.key("items");
  writer.begin_array();
  for (const VaultItemSummary& summary : response.items)
    serialize_vault_item_summary(summary, writer);
  writer.end_array();
  writer.key("crossCategoryRescueCount");
  writer.unsigned_integer(response.crossCategoryRescueCount);
  writer.key("categoryCounts");
  writer.begin_object();
  for (const auto& [category, count] : response.categoryCounts) {
    writer.key(category);
    writer.unsigned_integer(count);
  }
  writer.end_object();
  writer.key("totalActiveCount");
  writer.unsigned_integer(response.totalActiveCount);
  writer.key("favoritesCount");
  writer.unsigned_integer(response.favoritesCount);
  writer.key("expiringCount");
  writer.unsigned_integer(response.expiringCount);
  writer.key("trashedCount");
  writer.unsigned_integer(response.trashedCount);
  writer.key("folders");
  write_texts(writer, response.folders);
  writer.key("tags");
  write_texts(writer, response.tags);
  writer.end_object();
  return text;
}

// All three arguments are read before list_vault_items stamps the activity, so a refused call
// returns its error text without counting as use of the session.
CommandResult list_vault_items_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(scope, args.text("scope"));
  KORVALA_TRY(query, args.text("query"));
  KORVALA_TRY(sort_order, args.text("sortOrder"));
  KORVALA_TRY(response, list_vault_items(*context.state, scope, query, sort_order));
  return serialize_item_list_response(response);
}

}  // namespace korvala::desktop
