// Speed of the quick search (every keystroke searches the whole partition) and of a
// full dependency pass (the security audit reports every item).
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvala/vault/dependency_report.h"
#include "korvala/vault/search.h"
#include "korvala/vault/summary_map.h"
#include "korvala/vault/summary_query.h"

namespace {

using korvala::AccountDependencyLink;
using korvala::DependencyRelation;
using korvala::ItemCategory;
using korvala::Uuid;
using korvala::VaultItemSummary;

// Titles pair words from these lists: 24 x 24 plain pairs and 12 x 24 accented ones, at most 864
// different titles before the markers. Larger sets thus hold many equal titles. None of the marker
// words may be added here, or the marker queries would hit far more items.
const std::vector<std::string> plain_words = {
    "Mail",   "Cloud",  "Server", "Portal",  "Shop",   "Bank",  "Office", "Router",
    "Studio", "Market", "Drive",  "Account", "Forum",  "Games", "Photos", "Notes",
    "Travel", "Music",  "Wallet", "Hosting", "Backup", "Admin", "Store",  "Video",
};
const std::vector<std::string> accented_words = {
    "Ngân hàng", "Điện thoại", "Cửa hàng", "Trường học", "Bảo hiểm", "Đà Nẵng",
    "Hà Nội",    "Sài Gòn",    "Công ty",  "Gia đình",   "Học tập",  "Thư điện tử",
};
const std::vector<std::string> tag_words = {"work", "personal", "finance",
                                            "dev",  "gia đình", "khẩn cấp"};

// Makes a repeatable id from a number. The low bytes of n come first, then the version and variant
// bits of a version 4 UUID are forced in. For example 300 (0x012C) gives 2C 01 00 00 00 00 40 00
// 80, zeros, and a last byte of 5C (300 * 37 modulo 256). Ids stay distinct for n below 2^48,
// because the overwritten bits are then zero.
Uuid id_for(std::uint64_t n) {
  Uuid id{};
  for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = 0x80;
  id[15] = static_cast<std::uint8_t>(n * 37);
  return id;
}

// Half the titles in Vietnamese. One item in 200 carries the plain marker words and one
// in 200 the accented ones, so no query below hits more than 1% of the items.
std::vector<VaultItemSummary> make_summaries(std::size_t count) {
  // Seeded with the count, so a given size draws the same sequence in each run. The draws use the
  // raw engine output with a modulo, as the standard distributions may differ between library
  // implementations.
  std::mt19937_64 random(count);
  const auto pick = [&](const std::vector<std::string>& words) {
    return words[random() % words.size()];
  };
  std::vector<VaultItemSummary> summaries;
  summaries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    VaultItemSummary summary;
    summary.id = id_for(i);
    summary.category = static_cast<ItemCategory>(random() % korvala::item_category_count);
    summary.title = random() % 2 ? pick(plain_words) + " " + pick(plain_words)
                                 : pick(accented_words) + " " + pick(plain_words);
    // The remainders 17 and 113 never meet, so no item carries both marker sets. With 10,000 items
    // each set is on 50 of them. One set ends the title and the other begins it, which covers both
    // positions.
    if (i % 200 == 17) summary.title += " Zephyr Quokka Marlin";
    if (i % 200 == 113) summary.title = "Quỳnh Nguyệt Khuê " + summary.title;
    summary.subtitle = "user" + std::to_string(i) + "@example.com";
    // About 70% of the items get a URL, 30% a folder and 10% a project, so the optional fields are
    // met both filled and empty.
    if (random() % 10 < 7)
      summary.primaryURL = "https://www.site" + std::to_string(i) + ".com/login";
    // Draws zero to two tags. The picks are independent, so an item can carry the same tag twice.
    for (std::size_t t = random() % 3; t > 0; --t) summary.tags.push_back(pick(tag_words));
    if (random() % 10 < 3) summary.folder = pick(accented_words);
    if (random() % 10 == 0) summary.projectSlug = "project-" + std::to_string(i % 97);
    summary.isFavorite = random() % 8 == 0;
    // The times spread over a range of 100,000,000 above 1.7e12, which gives the Recent order real
    // sorting to do instead of following the insertion order.
    summary.updatedAt = 1.7e12 + static_cast<double>(random() % 100000000);
    summary.createdAt = summary.updatedAt;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

// Generates each size once and keeps it for the whole run. The returned reference stays valid when
// other sizes are added later, because inserting into a std::map doesn't move its entries.
const std::vector<VaultItemSummary>& summaries_of_size(std::size_t count) {
  static std::map<std::size_t, std::vector<VaultItemSummary>> cache;
  auto& entry = cache[count];
  if (entry.empty()) entry = make_summaries(count);
  return entry;
}

// Benchmarks choose a query by its index here, and the same index picks the label in query_labels,
// so both lists must keep the same length and order. The first query is lower case while the title
// has a capital, so it matches only if case is ignored.
const std::vector<std::string> queries = {
    "zephyr", "Zephyr Quokka Marlin", "Quỳnh", "Quỳnh Nguyệt Khuê",
    "",  // no words: the whole list in order
};
const std::vector<std::string> query_labels = {"plain 1 word", "plain 3 words", "accented 1 word",
                                               "accented 3 words", "no query"};

// The first argument is the number of items, the second the index of the query. The data is
// fetched before the loop, so generating it isn't timed.
void BM_SearchSummaries(benchmark::State& state) {
  const auto& summaries = summaries_of_size(static_cast<std::size_t>(state.range(0)));
  const std::string& query = queries[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(query_labels[static_cast<std::size_t>(state.range(1))]);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = korvala::search_summaries(summaries, query, korvala::ListSortMode::Recent);
    // Overwritten on each pass; the input never changes, so the last value stands for all. The
    // counter shows whether a change in speed comes with a change in what was found.
    hits = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchSummaries)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

// The same summaries in the engine's cache, whose sort keys are made on the way in.
const korvala::SummaryMap& cache_of_size(std::size_t count) {
  static std::map<std::size_t, korvala::SummaryMap> caches;
  auto& cache = caches[count];
  // Filled on the first request for a size only. The sort keys are therefore already there when a
  // timed loop starts, and the query benchmarks don't pay for them.
  if (cache.empty()) {
    for (const VaultItemSummary& summary : summaries_of_size(count))
      cache.insert_or_assign(summary.id, summary);
  }
  return cache;
}

// The list's query over the cache: counts, folders and tags, the scope, the search, the
// order and the copies of the rows it returns.
void BM_QuerySummaryMap(benchmark::State& state) {
  const auto& cache = cache_of_size(static_cast<std::size_t>(state.range(0)));
  const std::string& query = queries[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(query_labels[static_cast<std::size_t>(state.range(1))]);
  // The last field lies above every generated updatedAt, whose highest possible value is 1.7e12 +
  // 99,999,999. Being fixed, it keeps the result independent of the clock.
  const korvala::SummaryQuery summary_query{"all", query, korvala::ListSortMode::Recent, 1.75e12};
  std::size_t rows = 0;
  for (auto _ : state) {
    auto listing = korvala::query_summary_map(cache, summary_query);
    rows = listing.items.size();
    benchmark::DoNotOptimize(listing);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
// Uses only query 1, the three plain words, and query 4, the one without words: a narrow result
// with few rows to copy against one that returns the whole list.
BENCHMARK(BM_QuerySummaryMap)
    ->ArgsProduct({{10000, 100000}, {1, 4}})
    ->Unit(benchmark::kMillisecond);

// The order alone: the first row of a blank query in every mode is found by a full sort
// in query_summary_map; here the copies are left out by asking for one row.
void BM_BlankQueryFirstRow(benchmark::State& state) {
  const auto& cache = cache_of_size(static_cast<std::size_t>(state.range(0)));
  const korvala::SummaryQuery summary_query{"all", "", korvala::ListSortMode::Recent, 1.75e12};
  for (auto _ : state) {
    // The result is a pointer to a row and not a copied listing.
    const auto* first = korvala::first_in_summary_map(cache, summary_query);
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_BlankQueryFirstRow)->Arg(100000)->Unit(benchmark::kMillisecond);

// The order alone: the slots of every row of a blank query, before any row is copied.
void BM_BlankQueryOrder(benchmark::State& state) {
  const auto& cache = cache_of_size(static_cast<std::size_t>(state.range(0)));
  // The second benchmark argument indexes both arrays, so a new mode needs a label at the same
  // position and a new value in ArgsProduct. The empty optional stands for the order labelled
  // "list order".
  const std::optional<korvala::ListSortMode> modes[] = {
      korvala::ListSortMode::Recent, korvala::ListSortMode::TitleAz,
      korvala::ListSortMode::FavoritesFirst, std::nullopt};
  const char* const labels[] = {"recent", "az", "favorites", "list order"};
  const auto mode = static_cast<std::size_t>(state.range(1));
  state.SetLabel(labels[mode]);
  const korvala::SummaryQuery summary_query{"all", "", modes[mode], 1.75e12};
  for (auto _ : state) {
    auto slots = korvala::order_summary_map(cache, summary_query);
    benchmark::DoNotOptimize(slots);
  }
}
BENCHMARK(BM_BlankQueryOrder)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// Beside the query: copying every cached summary, no order, no search.
void BM_BareCopyOfTheCache(benchmark::State& state) {
  const auto& cache = cache_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<VaultItemSummary> copy;
    // Reserving keeps the vector from growing and moving rows, so the time is that of the copies
    // and one allocation for the array.
    copy.reserve(cache.size());
    for (const auto& entry : cache) copy.push_back(entry.second);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BareCopyOfTheCache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// About 5% hubs (mail accounts, cards, servers); every other item links to one or two.
std::vector<VaultItemSummary> make_linked_vault(std::size_t count) {
  // A different seed from the one in make_summaries, so the link choices don't replay the numbers
  // that chose the titles and categories.
  std::mt19937_64 random(count + 1);
  std::vector<VaultItemSummary> summaries = make_summaries(count);
  std::vector<std::size_t> hubs;
  const ItemCategory hub_categories[] = {ItemCategory::Login, ItemCategory::BankCard,
                                         ItemCategory::ServerSsh};
  const DependencyRelation hub_relations[] = {DependencyRelation::RegisteredEmail,
                                              DependencyRelation::PaidWithCard,
                                              DependencyRelation::HostedOnServer};
  for (std::size_t i = 0; i < count; i += 20) {
    // hubs.size() is read before the push, so it equals i / 20. The relation further down is found
    // from (hub / 20) % 3 and relies on this. Hub 40, for example, is the third: index 2 in both
    // arrays, a server with HostedOnServer.
    summaries[i].category = hub_categories[hubs.size() % 3];
    hubs.push_back(i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 20 == 0) continue;
    for (std::size_t n = 1 + random() % 2; n > 0; --n) {
      // Each link draws its hub anew, so an item with two links can point to the same hub twice.
      const std::size_t hub = hubs[random() % hubs.size()];
      AccountDependencyLink link;
      // n is 1 or 2, so item 1 uses 1000003 and 1000004 and item 2 starts at 1000005: no two links
      // share an id. The offset keeps them clear of the item ids, which are made from the plain
      // index.
      link.id = id_for(1000000 + i * 2 + n);
      link.targetItemID = summaries[hub].id;
      link.relation = hub_relations[(hub / 20) % 3];
      summaries[i].links.push_back(link);
    }
  }
  // With the sizes used here, 1000 and 10000, the middle index is a multiple of 20, so the trashed
  // item is a hub and other items still link to it.
  if (count > 0) summaries[count / 2].isTrashed = true;
  return summaries;
}

void BM_DependencyPass(benchmark::State& state) {
  const std::vector<VaultItemSummary> summaries =
      make_linked_vault(static_cast<std::size_t>(state.range(0)));
  std::size_t reports = 0;
  for (auto _ : state) {
    // A cursor is used up by one pass, so each iteration makes a new one and its setup is part of
    // the measured time.
    korvala::DependencyReportCursor cursor(summaries);
    // Reset on every pass, so the counter gives the reports of one pass and not a sum that grows
    // with the iterations.
    reports = 0;
    while (auto report = korvala::next_report_with_impact(cursor)) {
      ++reports;
      benchmark::DoNotOptimize(report);
    }
  }
  state.counters["reports"] = static_cast<double>(reports);
}
BENCHMARK(BM_DependencyPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SingleDependencyReport(benchmark::State& state) {
  const std::vector<VaultItemSummary> summaries =
      make_linked_vault(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Item 0 is always a hub. With 10,000 items a hub receives about 28 links on average, so the
    // report has dependants to gather.
    auto report = korvala::build_dependency_report(summaries[0].id, summaries);
    benchmark::DoNotOptimize(report);
  }
}
// Runs on the same data as the 10,000-item dependency pass, so the cost of one separate report can
// be compared with that of the whole pass.
BENCHMARK(BM_SingleDependencyReport)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
