// The list command: the core's summary query and its JSON form.
#include "item_list_command.h"

#include "korvala/json/writer.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/search.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

namespace {

// About the size of a row's compact JSON, so the text grows once instead of by doubling:
// the keys, punctuation and fixed-width values of a row, and its texts.
std::size_t estimated_row_size(const VaultItemSummary& summary) {
  // These are rough byte counts for the fixed parts, and only the variable texts are measured. A
  // row with a 10-byte title, a 5-byte subtitle, one 4-byte tag and nothing else comes to 340 + 15
  // + 7 = 362. Texts are counted unescaped, so a row full of escapes can be longer than its
  // estimate. That costs a reallocation, not correctness.
  constexpr std::size_t row_frame = 340;
  constexpr std::size_t link_frame = 150;
  constexpr std::size_t attachment_frame = 220;
  const auto optional_size = [](const std::optional<std::string>& text) {
    return text ? text->size() : 0;
  };
  std::size_t size = row_frame + summary.title.size() + summary.subtitle.size() +
                     optional_size(summary.primaryURL) + optional_size(summary.projectSlug) +
                     optional_size(summary.folder);
  // The three extra bytes are the two quotes and the comma around each tag.
  for (const std::string& tag : summary.tags) size += tag.size() + 3;
  for (const AccountDependencyLink& link : summary.links) size += link_frame + link.note.size();
  for (const VaultAttachmentMeta& meta : summary.attachments) {
    size += attachment_frame + meta.fileName.size() + meta.mimeType.size();
  }
  return size;
}

// The counts, folders and tags after the rows; room for them beside the rows' estimate.
constexpr std::size_t kTailRoom = 64 * 1024;

// An empty vector still writes `[]`, so the key before it always has a value.
void write_texts(json::Writer& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
}

// Everything after the rows, closing the object `{"items":[` opened.
void write_listing_tail(json::Writer& writer, const ItemListResponseDto& response) {
  // Ends the "items" array that begin_listing left open, so no row can be written after this call.
  writer.end_array();
  writer.key("crossCategoryRescueCount");
  writer.unsigned_integer(response.crossCategoryRescueCount);
  writer.key("categoryCounts");
  writer.begin_object();
  // Categories come out in the container's own iteration order, and a container with no entries
  // gives `{}`.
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
}

// Leaves both the object and the "items" array open. The caller must write the rows next and then
// call write_listing_tail, which closes both; until then the text is not valid JSON.
void begin_listing(json::Writer& writer) {
  writer.begin_object();
  writer.key("items");
  writer.begin_array();
}

// Shared by both list functions, so the same arguments mean the same query whichever form is asked
// for. The sort text is converted without an error path here.
SummaryQuery summary_query_of(std::string_view scope, std::string_view query,
                              std::string_view sort_order) {
  SummaryQuery summary_query;
  summary_query.scope = scope;
  summary_query.query = query;
  summary_query.order = list_sort_mode_from_text(sort_order);
  // The clock is read once for the query, not once for each row.
  summary_query.now_millis = now_unix_millis();
  return summary_query;
}

}  // namespace

// Unlike list_vault_items_json, this returns the listing as an object with its own rows. The
// activity stamp comes before the query, so a query that fails has still counted as activity.
Expected<ItemListResponseDto, std::string> list_vault_items(AppSessionState& state,
                                                            std::string_view scope,
                                                            std::string_view query,
                                                            std::string_view sort_order) {
  touch_activity(state);
  VaultEngineHandle engine = current_vault_engine(state);
  auto listing = query_vault_summaries(*engine, summary_query_of(scope, query, sort_order));
  if (!listing) return unexpected(vault_error_to_string(listing.error()));
  // Moves the rows out of the local result instead of copying each summary.
  return std::move(*listing);
}

// Goes over the rows twice, first to add up the estimates and then to write. The memory has to be
// reserved before the first write to spare the repeated growth.
std::string serialize_item_list_response(const ItemListResponseDto& response) {
  std::size_t size = kTailRoom;
  for (const VaultItemSummary& summary : response.items) size += estimated_row_size(summary);
  std::string text;
  text.reserve(size);
  json::Writer writer(text);
  begin_listing(writer);
  for (const VaultItemSummary& summary : response.items)
    serialize_vault_item_summary(summary, writer);
  write_listing_tail(writer, response);
  return text;
}

// The rows are written inside the callback of read_vault_summaries and the counts after it
// returns, which together gives the same key order as serialize_item_list_response.
Expected<std::string, std::string> list_vault_items_json(AppSessionState& state,
                                                         std::string_view scope,
                                                         std::string_view query,
                                                         std::string_view sort_order) {
  touch_activity(state);
  VaultEngineHandle engine = current_vault_engine(state);
  // The text, its writer and the opening `{"items":[` must exist before the query runs, because
  // the callback appends the rows straight after them.
  std::string text;
  json::Writer writer(text);
  begin_listing(writer);
  // The JSON text is the copy of the rows: written from the cache under the lock, it
  // spares making and freeing a copy of every summary first.
  auto listing = read_vault_summaries(*engine, summary_query_of(scope, query, sort_order),
                                      [&](std::span<const VaultItemSummary* const> rows) {
                                        // The row pointers are used only inside this callback;
                                        // nothing keeps them once it returns.
                                        std::size_t size = kTailRoom;
                                        for (const VaultItemSummary* row : rows)
                                          size += estimated_row_size(*row);
                                        // Reserving keeps the opening that is already in the text.
                                        // The size covers the whole text, with kTailRoom for what
                                        // follows the rows.
                                        text.reserve(size);
                                        for (const VaultItemSummary* row : rows)
                                          serialize_vault_item_summary(*row, writer);
                                      });
  // On an error the half-written text, with its object and array still open, is dropped and only
  // the message goes back.
  if (!listing) return unexpected(vault_error_to_string(listing.error()));
  write_listing_tail(writer, *listing);
  return text;
}

CommandResult list_vault_items_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(scope, args.text("scope"));
  KORVALA_TRY(query, args.text("query"));
  KORVALA_TRY(sort_order, args.text("sortOrder"));
  KORVALA_TRY(text, list_vault_items_json(*context.state, scope, query, sort_order));
  // The text is already JSON, so it is returned as it stands; quoting it again would turn the
  // object into a string.
  return text;
}

}  // namespace korvala::desktop
