// The shared listing rules: the expiring-soon rule, the engine's list order over the
// cache, and the bridge's first hit against the full listing.
#include "korvala/vault/summary_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvala/unicode/unicode.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

// Compares the listing code over a SummaryMap with plainer references built in the tests: a filter
// and stable sort over whole summaries, a search over a plain list, or a map filled afresh. Fixed
// tables cover the expiry rule and the stored sort keys, where single values matter. tied_cache
// supplies entries with many equal titles and times, so that the tie-breaking rules decide much of
// the order. The engine test does the same through a real vault, where inserts and deletes change
// the cache between two comparisons. kNow is handed to the rules as the present time.
constexpr double kNow = 1'800'000'000'000.0;  // a whole second, so day arithmetic is exact
// Times are milliseconds in a double: 24 * 60 * 60 * 1000.
constexpr double kDay = 86'400'000.0;

// The maps in these tests are keyed by summary.id, so they count on a new id from each call; a
// repeated one would replace an entry instead of adding it.
VaultItemSummary summary_of(ItemCategory category, std::string title) {
  return new_vault_item_summary(category, std::move(title));
}

TEST(ExpiringSoon, RuleTable) {
  struct Case {
    const char* name;
    std::optional<double> expires_at;
    std::int32_t reminder_days;
    bool expiring;
  };
  // The days left are compared with the reminder, and the limit itself counts as soon: 14 days
  // ahead is in, one millisecond more is out. Past dates give negative days, so -3 against a
  // reminder of -5 is false and -10 is true. 1e300 lies far beyond 32 bits and still has to be in
  // for a reminder of 2147483647, so the day count stops at that limit. A NaN acts as 0 days: true
  // for reminder 0, false for -1.
  const Case cases[] = {
      {"no expiry", std::nullopt, 14, false},
      {"exactly the reminder days ahead", kNow + 14 * kDay, 14, true},
      {"one millisecond later", kNow + 14 * kDay + 1, 14, false},
      {"far ahead", kNow + 400 * kDay, 14, false},
      {"in the past", kNow - 3 * kDay, 14, true},
      {"in the past, negative reminder", kNow - 3 * kDay, -5, false},
      {"long past, negative reminder", kNow - 10 * kDay, -5, true},
      {"now", kNow, 0, true},
      {"beyond the 32-bit day range", 1e300, 2147483647, true},
      {"not a number", std::nan(""), 0, true},
      {"not a number, negative reminder", std::nan(""), -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultItemSummary summary = summary_of(ItemCategory::Login, "x");
    summary.expiresAt = c.expires_at;
    summary.renewalReminderDays = c.reminder_days;
    EXPECT_EQ(is_expiring_soon(summary, kNow), c.expiring);
  }
}

// Titles and change times that tie often, over every category.
SummaryMap tied_cache(std::size_t count) {
  // A fixed seed gives the same titles, flags and times on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Chosen to tie or nearly tie: pairs that differ only in letter case, a non-ASCII letter, an
  // empty title, and "Account 1" as a prefix of "Account 10".
  const char* titles[] = {"Mail",      "mail", "M\xC3\xA4il", "Account 1", "Account 10",
                          "account 1", "",     "zeta",        "Zeta",      "GitHub backup"};
  SummaryMap cache;
  for (std::size_t i = 0; i < count; ++i) {
    VaultItemSummary summary = summary_of(static_cast<ItemCategory>(i % item_category_count),
                                          titles[random() % std::size(titles)]);
    summary.isFavorite = random() % 3 == 0;
    summary.isTrashed = random() % 5 == 0;
    summary.subtitle = i % 4 == 0 ? "backup" : "";
    // Gives only 0.5, 1.5 or 2.5, so many entries share a change time and the later sort rules
    // have to decide.
    summary.updatedAt = static_cast<double>(random() % 3) + 0.5;
    cache.insert_or_assign(summary.id, std::move(summary));
  }
  return cache;
}

TEST(SummaryMap, KeysFollowEveryReplacement) {
  SummaryMap cache;
  VaultItemSummary summary = summary_of(ItemCategory::Login, "\xC3\x84rzte Portal");
  summary.updatedAt = 2.5;
  cache.insert_or_assign(summary.id, summary);
  // The sort key is lower-cased beyond ASCII, but the accent stays: the capital letter C3 84
  // becomes C3 A4 and not a plain "a".
  EXPECT_EQ(cache.find(summary.id).cached().key.title, "\xC3\xA4rzte portal");
  // Halves round away from zero: 2.5 gives 3 here, and -2.5 gives -3 further down.
  EXPECT_EQ(cache.find(summary.id).cached().key.updated, 3);
  summary.title = "B";
  summary.updatedAt = -2.5;
  // Same id, new title and time. The entry must be replaced and its key made again, as a stale key
  // would sort the entry by its old title.
  cache.insert_or_assign(summary.id, summary);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.at(summary.id), summary);
  EXPECT_EQ(cache.find(summary.id).cached().key.title, "b");
  // The first bytes of the title key are packed from the top of a 64-bit word. "b" is 0x62, so the
  // word is 0x62 followed by seven zero bytes, and comparing two such words as numbers follows the
  // byte order of the titles.
  EXPECT_EQ(cache.find(summary.id).cached().key.title_head, std::uint64_t{'b'} << 56);
  EXPECT_EQ(cache.find(summary.id).cached().key.updated, -3);
}

TEST(SummaryQuery, FirstHitIsTheFirstRowOfTheListingInEveryScopeAndOrder) {
  const SummaryMap cache = tied_cache(600);
  // An empty order is a case of its own: no sort mode is given, and the list falls back to its
  // default order.
  const std::optional<ListSortMode> orders[] = {
      std::nullopt, ListSortMode::Recent, ListSortMode::TitleAz, ListSortMode::FavoritesFirst};
  for (const char* scope : {"all", "trash", "favorites", "category:login", "category:wifi"}) {
    for (const char* query : {"", "mail", "account 1", "backup", "nothing"}) {
      for (const auto& order : orders) {
        SCOPED_TRACE(std::string(scope) + " / " + query + " / " +
                     std::to_string(order ? static_cast<int>(*order) : -1));
        const SummaryQuery summary_query{scope, query, order, kNow};
        const SummaryListing listing = query_summary_map(cache, summary_query);
        const VaultItemSummary* first = first_in_summary_map(cache, summary_query);
        // Both sides have to agree on an empty result too; after that, a non-null first means that
        // front() can be read.
        ASSERT_EQ(first != nullptr, !listing.items.empty());
        if (first != nullptr) {
          // Ids are compared because titles often tie: a wrong tie-break would show the same title
          // and still be another entry.
          EXPECT_EQ(first->id, listing.items.front().id);
        }
      }
    }
  }
}

// The blank query sorts packed words; it must give the order the comparisons give: the
// mode's order, then favourites first, the title key and the cache's order. Change times
// on both sides of zero and at the ends of the range check the flipped time field.
TEST(SummaryQuery, BlankQueryIsTheComparisonOrderInEveryMode) {
  SummaryMap cache = tied_cache(400);
  // The two outermost values lie beyond the signed 64-bit range, which ends near 9.22e18, so they
  // cannot be converted to such an integer as they are. The others sit on both sides of zero,
  // where a mistake in the sign handling would turn the order round.
  const double times[] = {-9.3e18, -2.5, -1.0, 0.0, 3.0, 1.7e12, 9.3e18};
  std::mt19937 random(11);
  std::vector<VaultItemSummary> changed;
  // The changed copies are collected first and inserted after the loop, so the map is not altered
  // while it is being walked.
  for (const auto& [id, summary] : cache) {
    if (random() % 2 == 0) continue;
    changed.push_back(summary);
    changed.back().updatedAt = times[random() % std::size(times)];
  }
  for (VaultItemSummary& summary : changed) cache.insert_or_assign(summary.id, summary);

  const std::optional<ListSortMode> orders[] = {
      std::nullopt, ListSortMode::Recent, ListSortMode::TitleAz, ListSortMode::FavoritesFirst};
  for (const char* scope : {"all", "trash", "favorites"}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(scope) + " / " +
                   std::to_string(order ? static_cast<int>(*order) : -1));
      std::vector<VaultItemSummary> expected;
      // Collected in the cache's own order. The stable sort below keeps that order for entries
      // that tie on everything else, which makes it the last tie-break.
      for (const auto& [id, summary] : cache) {
        if (SummaryScope(scope).lists(summary, kNow)) expected.push_back(summary);
      }
      std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        // The mode decides first, and only a tie goes on to favourites and title. Without a mode,
        // those two rules are the whole order.
        if (order) {
          if (const auto c = summary_order_by_mode(a, b, *order); c != 0) return c < 0;
        }
        if (a.isFavorite != b.isFavorite) return a.isFavorite;
        return unicode::title_sort_key(a.title) < unicode::title_sort_key(b.title);
      });
      EXPECT_EQ(query_summary_map(cache, SummaryQuery{scope, "", order, kNow}).items, expected);
    }
  }
}

// The cache skips summaries that lack a byte of the words without folding them; every
// field a word can be found in, in every letter case and script, must still be found.
TEST(SummaryQuery, SearchOverTheCacheFindsWhatTheListSearchFinds) {
  std::vector<VaultItemSummary> summaries;
  // The returned reference points into the vector and may be invalid after the next add, so it is
  // used within the same statement only.
  const auto add = [&](ItemCategory category, std::string title) -> VaultItemSummary& {
    summaries.push_back(summary_of(category, std::move(title)));
    return summaries.back();
  };
  add(ItemCategory::Login, "GitHub Backup");
  // This and the next rows share the title "Plain" and set one other field each, so a query for
  // that field's text cannot be answered from the title.
  add(ItemCategory::Login, "Plain").subtitle = "Zo\xC3\xAB@Example.COM";
  add(ItemCategory::Login, "Plain").primaryURL = "https://QUOKKA.example/login";
  add(ItemCategory::Login, "Plain").projectSlug = "marlin-7";
  add(ItemCategory::Login, "Plain").folder = "Vexed J\xC3\xBAry";
  add(ItemCategory::Login, "Plain").tags = {"Work", "gia \xC4\x90\xC3\xACnh"};
  // Sets nothing but the category, for the query "wi-fi".
  add(ItemCategory::Wifi, "Plain");
  add(ItemCategory::Login, "\xE6\x97\xA5\xE6\x9C\xAC Bank");
  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // break, the "e" would become part of \x9F.
  add(ItemCategory::Login,
      "Stra\xC3\x9F"
      "e");
  SummaryMap cache;
  for (const VaultItemSummary& summary : summaries) cache.insert_or_assign(summary.id, summary);

  // Includes words typed with and without accents ("zoe"), words from two different tags ("work
  // gia"), a word end followed by another word ("k gia"), and "plain zzz", where one of the two
  // words occurs nowhere.
  const char* queries[] = {"gb",     "backup",   "zoe",          "zo\xC3\xAB",   "example.com",
                           "quokka", "MARLIN-7", "jury",         "\xC4\x91",     "work gia",
                           "k gia",  "wi-fi",    "\xE6\x97\xA5", "stra\xC3\x9F", "plain zzz"};
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::vector<Uuid> expected;
    // The reference searches the plain list, so it has no cache entries whose skipping could hide
    // a hit.
    for (const auto& hit : search_summaries(summaries, query, ListSortMode::Recent))
      expected.push_back(hit.id);
    std::vector<Uuid> found;
    for (const auto& row :
         query_summary_map(cache, {"all", query, ListSortMode::Recent, kNow}).items)
      found.push_back(row.id);
    // Only the set of hits matters in this test, so both sides are brought into the same id order
    // first.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

// Adds nothing to the base fixture; it gives the test below a suite name and access to create().
class CachedListOrder : public testing::VaultTest {};

TEST_F(CachedListOrder, ListSummariesIsTheStableListOrderOverTheCache) {
  auto engine = create();
  ASSERT_TRUE(engine);
  const SummaryMap generated = tied_cache(500);
  std::vector<FullVaultItem> items;
  for (const auto& [id, summary] : generated) items.push_back(FullVaultItem{summary, {}});
  // The secrets are left empty because only the summaries take part in the list order.
  ASSERT_TRUE(test_seams::insert_items_in_one_transaction(*engine, items).has_value());

  const auto expect_list_order = [&] {
    for (const bool include_trashed : {false, true}) {
      // As the engine first listed: the cache's order, stable-sorted by favourite and the
      // lower-cased title made in each comparison.
      std::vector<VaultItemSummary> expected;
      // Walks the engine's own cache, since its order is the final tie-break; the order of
      // generated need not be the same. with_state gives access to the state for the length of the
      // call, so the summaries are copied out.
      engine->with_state([&](VaultEngineState& state) {
        for (const auto& [id, summary] : state.summaries) {
          if (include_trashed || !summary.isTrashed) expected.push_back(summary);
        }
      });
      std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        if (a.isFavorite != b.isFavorite) return a.isFavorite;
        return unicode::title_sort_key(a.title) < unicode::title_sort_key(b.title);
      });
      const auto listed = list_summaries(*engine, include_trashed);
      ASSERT_TRUE(listed.has_value());
      EXPECT_EQ(*listed, expected);
    }
  };
  expect_list_order();
  // Deleting keeps the ranks already made, which then reach past the entry count.
  std::vector<FullVaultItem> distinct;
  for (int i = 0; i < 300; ++i) {
    // The number makes each title unique, so these 300 entries are ordered by favourite and title
    // alone, without help from the cache's order.
    distinct.push_back(
        FullVaultItem{summary_of(ItemCategory::Login, "Item " + std::to_string(i)), {}});
    distinct.back().summary.isFavorite = i % 7 == 0;
  }
  ASSERT_TRUE(test_seams::insert_items_in_one_transaction(*engine, distinct).has_value());
  expect_list_order();
  // Removes all 500 entries of the first set, then every third of the 300 distinct ones, which
  // leaves 200 of 800. The survivors must still list in the right order although most of their
  // former neighbours are gone.
  for (const FullVaultItem& item : items) {
    ASSERT_TRUE(delete_item_permanently(*engine, item.summary.id).has_value());
  }
  for (std::size_t i = 0; i < distinct.size(); i += 3) {
    ASSERT_TRUE(delete_item_permanently(*engine, distinct[i].summary.id).has_value());
  }
  expect_list_order();
}

// The same entries inserted afresh in the same order: nothing made earlier carries over.
SummaryMap rebuilt(const SummaryMap& cache) {
  SummaryMap fresh;
  // Inserted in the order of the source map, so entries that tie fall the same way in both maps
  // and the listings can be compared row by row.
  for (const auto& [id, summary] : cache) fresh.insert_or_assign(id, summary);
  return fresh;
}

void expect_same_listings(const SummaryMap& cache, const SummaryMap& fresh) {
  // "folder:Work" and "tag:x" find nothing until the first change below sets them, so these scopes
  // show whether the map notices new folders and tags.
  for (const char* scope : {"all", "trash", "folder:Work", "tag:x", "category:login"}) {
    for (const char* query : {"", "mail"}) {
      for (const auto order : {std::optional<ListSortMode>(), std::optional(ListSortMode::Recent),
                               std::optional(ListSortMode::TitleAz)}) {
        SCOPED_TRACE(std::string(scope) + " / " + query);
        const SummaryQuery summary_query{scope, query, order, kNow};
        const SummaryListing a = query_summary_map(cache, summary_query);
        const SummaryListing b = query_summary_map(fresh, summary_query);
        // The counts and the folder and tag lists are compared as well, since a stale one would
        // not show in the rows themselves.
        EXPECT_EQ(a.items, b.items);
        EXPECT_EQ(a.categoryCounts, b.categoryCounts);
        EXPECT_EQ(a.totalActiveCount, b.totalActiveCount);
        EXPECT_EQ(a.favoritesCount, b.favoritesCount);
        EXPECT_EQ(a.trashedCount, b.trashedCount);
        EXPECT_EQ(a.folders, b.folders);
        EXPECT_EQ(a.tags, b.tags);
      }
    }
  }
}

// Ranks, folders and tags are made once and kept across changes that cannot move them;
// after every kind of change the listings are those of the same entries inserted afresh.
TEST(SummaryMap, ListingsAfterEachChangeMatchAFreshCache) {
  SummaryMap cache = tied_cache(120);
  // Taken once before any change, so that an index goes on naming the same entry after others have
  // been erased.
  std::vector<Uuid> ids;
  for (const auto& [id, summary] : cache) ids.push_back(id);
  struct Change {
    const char* name;
    std::function<void(SummaryMap&)> apply;
  };
  // Returns a step to be run later. n and change are captured by value because they are parameters
  // of edit and are gone by then; ids outlives the steps and is captured by reference.
  const auto edit = [&](std::size_t n, const std::function<void(VaultItemSummary&)>& change) {
    return [&, n, change](SummaryMap& map) {
      // Works on a copy and puts it back whole, so the map sees a replacement and can renew its
      // keys.
      VaultItemSummary summary = map.at(ids[n]);
      change(summary);
      map.insert_or_assign(summary.id, std::move(summary));
    };
  };
  // The steps build on each other and must stay in this order: entry 3 gets its folder and tags,
  // is retitled, trashed and restored, and is erased only after its last edit, since at() needs it
  // to be there.
  const std::vector<Change> changes = {
      {"folder and tags", edit(3,
                               [](auto& s) {
                                 // The outer spaces are deliberate: the folder and tag lists must
                                 // come out the same from a changed map and a fresh one for
                                 // untrimmed names too.
                                 s.folder = " Work ";
                                 s.tags = {"x", " y"};
                               })},
      {"retitled", edit(3, [](auto& s) { s.title = "aaa first"; })},
      {"same title, favourite", edit(5, [](auto& s) { s.isFavorite = !s.isFavorite; })},
      {"trashed", edit(3, [](auto& s) { s.isTrashed = true; })},
      {"restored", edit(3, [](auto& s) { s.isTrashed = false; })},
      {"erased from the middle", [&](SummaryMap& map) { map.erase(ids[7]); }},
      {"erased the last",
       [](SummaryMap& map) {
         // Walks to the end to find the last entry in map order, where erasing leaves no later
         // entry to move.
         Uuid last{};
         for (const auto& [id, summary] : map) last = id;
         map.erase(last);
       }},
      {"erased the tagged one", [&](SummaryMap& map) { map.erase(ids[3]); }},
      {"inserted",
       [](SummaryMap& map) {
         // "Mail" ties with titles already there, and the folder "Work" returns after the entry
         // that carried it was erased one step earlier.
         VaultItemSummary added = summary_of(ItemCategory::Login, "Mail");
         added.folder = "Work";
         map.insert_or_assign(added.id, added);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    expect_same_listings(cache, rebuilt(cache));  // makes the ranks and texts first
    change.apply(cache);
    // The fresh map is built again from the changed one, so anything kept from before the change
    // that no longer holds shows up as a difference.
    expect_same_listings(cache, rebuilt(cache));
  }
  EXPECT_EQ(cache.find(ids[7]), cache.end());
  // 120 entries, three erased and one inserted; the edits replace entries and leave the size
  // alone.
  EXPECT_EQ(cache.size(), 120u - 3 + 1);
}

}  // namespace
}  // namespace korvala
