// The list command: scopes, counts over the whole partition, folders and tags, the rescue
// count and the result's JSON form, and the same answers as the command's first form.
#include "item_list_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "korvala/json/value.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/search.h"
#include "vault_commands.h"
#include "vault_fixture.h"

using namespace korvala;
using namespace korvala::desktop;

namespace {

constexpr double kNow = 1'800'000'000'000.0;  // a whole second, so day arithmetic is exact
constexpr double kDay = 86'400'000.0;

VaultItemSummary summary_of(ItemCategory category, std::string title) {
  return new_vault_item_summary(category, std::move(title));
}

// Runs the list command over a real vault with its clock pinned at kNow. Items go in through the
// engine and come out through list_vault_items called directly, without the dispatcher, so these
// tests cover the command's logic while argument reading is touched only in the locked-vault test.
class ItemList : public korvala::desktop::testing::VaultCommandTest {
 protected:
  // The clock is pinned before the vault is created, so a reading taken through that seam gives
  // kNow from the first step on. Expiries below are offsets from the same value.
  void SetUp() override {
    test_seams::set_clock([] { return kNow; });
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    ASSERT_TRUE(create_new_vault_blocking(state_, arguments).has_value());
  }
  // The seam belongs to the process and not to the fixture, so a clock left set would carry over
  // into later tests of the same binary.
  void TearDown() override { test_seams::set_clock(nullptr); }

  // ASSERT macros need a void function, so a failed save is recorded here and an empty summary
  // returned; the test goes on and may report further mismatches that follow from the first. The
  // secret is left empty because the list is built from summaries.
  VaultItemSummary save(VaultItemSummary summary) {
    auto saved = save_vault_item(*engine(), std::move(summary), VaultItemSecret{});
    EXPECT_TRUE(saved.has_value());
    return saved ? *saved : VaultItemSummary{};
  }
  ItemListResponseDto list(std::string_view scope, std::string_view query = "",
                           std::string_view sort = "az") {
    auto listed = list_vault_items(*state_, scope, query, sort);
    EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error());
    return listed ? *listed : ItemListResponseDto{};
  }
  static std::vector<std::string> titles(const ItemListResponseDto& response) {
    std::vector<std::string> out;
    for (const auto& item : response.items) out.push_back(item.title);
    return out;
  }

  // A small vault with every scope represented.
  void fill() {
    // The folder and one tag keep their outer spaces and another tag is a lone space. The response
    // must offer "Money" and "cards" trimmed and drop the blank tag, while scopes compare with the
    // text as stored.
    auto bank = summary_of(ItemCategory::BankCard, "Bank card");
    bank.isFavorite = true;
    bank.folder = "  Money ";
    bank.tags = {"finance", " ", "  cards "};
    save(bank);
    auto server = summary_of(ItemCategory::ServerSsh, "Server");
    // Two days ahead counts as expiring only while the default reminder window of a new summary is
    // at least 2 days; a shorter default would turn expiringCount to 0.
    server.expiresAt = kNow + 2 * kDay;
    server.folder = "Work";
    server.tags = {"finance"};
    save(server);
    auto mail = summary_of(ItemCategory::Login, "Mail login");
    // A folder that is set but empty: it adds no name to the folder list, yet the scope "folder:"
    // finds the item.
    mail.folder = "";
    save(mail);
    auto old = summary_of(ItemCategory::Login, "Old trashed login");
    // The trashed item is also a favourite with a folder and a tag of its own, so code that
    // forgets to leave out the trash shows up as a second favourite, as "Attic" or as "zzz".
    old.isTrashed = true;
    old.isFavorite = true;
    old.folder = "Attic";
    old.tags = {"zzz"};
    save(old);
  }
};

TEST_F(ItemList, EmptyVaultAnswersEmptyListsAndZeroCounts) {
  auto response = list("all");
  // Comparing the whole text pins the key order and the rule that empty lists and maps are written
  // out instead of being dropped.
  EXPECT_EQ(serialize_item_list_response(response),
            R"({"items":[],"crossCategoryRescueCount":0,"categoryCounts":{},"totalActiveCount":0,)"
            R"("favoritesCount":0,"expiringCount":0,"trashedCount":0,"folders":[],"tags":[]})");
}

TEST_F(ItemList, CountsCoverTheWholePartitionWhateverTheScope) {
  fill();
  for (const char* scope : {"all", "trash", "category:bank_card", "folder:Work"}) {
    SCOPED_TRACE(scope);
    // The query has no hit in any of the scopes, so counts taken from the listed rows would all
    // come out as zero.
    auto response = list(scope, "nothing matches this");
    EXPECT_EQ(response.totalActiveCount, 3u);
    EXPECT_EQ(response.favoritesCount, 1u);
    EXPECT_EQ(response.expiringCount, 1u);
    EXPECT_EQ(response.trashedCount, 1u);
    // The vault holds two logins, but the trashed one is not counted, so the categories add up to
    // the 3 active items.
    EXPECT_EQ(response.categoryCounts, (std::map<std::string, std::uint64_t>{
                                           {"bank_card", 1}, {"login", 1}, {"server_ssh", 1}}));
    EXPECT_EQ(response.folders, (std::vector<std::string>{"Money", "Work"}));
    EXPECT_EQ(response.tags, (std::vector<std::string>{"cards", "finance"}));
  }
}

TEST_F(ItemList, ScopesListTheirItems) {
  fill();
  struct Case {
    const char* scope;
    std::vector<std::string> titles;
  };
  // A known prefix with an unknown name lists nothing, as "category:LOGIN" does, since names are
  // compared by exact case. A text that matches no scope or prefix, such as "Category:login",
  // falls back to the active items.
  const std::vector<Case> cases = {
      {"all", {"Bank card", "Mail login", "Server"}},
      {"", {"Bank card", "Mail login", "Server"}},
      {"anything else", {"Bank card", "Mail login", "Server"}},
      {"trash", {"Old trashed login"}},
      {"favorites", {"Bank card"}},
      {"expiring", {"Server"}},
      {"category:login", {"Mail login"}},
      {"category:LOGIN", {}},
      {"Category:login", {"Bank card", "Mail login", "Server"}},
      {"folder:", {"Mail login"}},
      {"folder:Work", {"Server"}},
      {"folder:Money", {}},  // compared with the stored text, spaces and all
      {"folder:  Money ", {"Bank card"}},
      {"folder:Attic", {}},
      {"tag:finance", {"Bank card", "Server"}},
      {"tag:cards", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    EXPECT_EQ(titles(list(c.scope)), c.titles);
  }
}

TEST_F(ItemList, SearchAndSortOrder) {
  fill();
  // "login" matches one active and one trashed title. Each of the two scopes must return just its
  // own hit, so a search never reaches into or out of the trash.
  EXPECT_EQ(titles(list("all", "login", "az")), (std::vector<std::string>{"Mail login"}));
  EXPECT_EQ(titles(list("trash", "login", "az")), (std::vector<std::string>{"Old trashed login"}));
  // Favourites first, then most recent change.
  EXPECT_EQ(titles(list("all", "", "favorites")),
            (std::vector<std::string>{"Bank card", "Mail login", "Server"}));
}

TEST_F(ItemList, RescueCountsHitsElsewhereOnlyForAnEmptyNarrowScope) {
  fill();
  struct Case {
    const char* scope;
    const char* query;
    std::uint64_t rescue;
  };
  // "mail" finds nothing among the favourites but one active item elsewhere, giving 1. "login"
  // under wifi also gives 1 and not 2, because the trashed login is no rescue. The zeros cover the
  // wide scopes "all" and "trash", a blank query, a scope with its own hit, and a query whose only
  // hit is in the trash.
  const Case cases[] = {
      {"favorites", "mail", 1},      {"category:wifi", "login", 1}, {"all", "zzz-none", 0},
      {"trash", "mail", 0},          {"favorites", "   ", 0},       {"favorites", "bank", 0},
      {"folder:Work", "trashed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + c.query);
    auto response = list(c.scope, c.query);
    EXPECT_EQ(response.crossCategoryRescueCount, c.rescue);
    if (c.rescue > 0) {
      EXPECT_TRUE(response.items.empty());
    }
  }
}

TEST_F(ItemList, LockedVaultIsAnErrorAfterTheStamp) {
  lock_vault_session(app_, *state_);
  // Zeroed after locking, so a nonzero value later can only come from the call under test. The
  // stamp has to come before the lock check, or the refused call would leave it at 0.
  state_->last_activity = 0;
  auto listed = list_vault_items(*state_, "all", "", "recent");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "Vault is currently locked");
  EXPECT_GT(state_->last_activity.load(), 0u);
  state_->last_activity = 0;
  // The JSON form is a second entry into the same command and has to keep the same order of stamp
  // and lock check, hence its own reset and its own check.
  auto text = list_vault_items_json(*state_, "all", "", "recent");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Vault is currently locked");
  EXPECT_GT(state_->last_activity.load(), 0u);

  // A missing argument stamps nothing.
  state_->last_activity = 0;
  CommandContext context{state_, app_, services_.bundle};
  // sortOrder is left out, so reading the arguments fails before the listing starts. The vault is
  // still locked here, and the missing key is reported instead of the lock.
  auto args = json::parse_value(R"({"scope":"all","query":""})").value();
  EXPECT_EQ(list_vault_items_entry(CommandArgs("list_vault_items", args), context).error(),
            "command list_vault_items missing required key sortOrder");
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

// ---- The command as first written, kept to compare answers with -----------------------
//
// It copied every summary in the engine's list order, filtered the scope, searched it,
// and searched "all" again for the rescue count.
namespace first_form {

// Converting a double outside the int32 range is undefined in C++, so both ends are clamped before
// the cast: 3e9 days becomes 2147483647. NaN fails every comparison and needs its own test first.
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

bool expiring_soon(const VaultItemSummary& summary, double now_millis) {
  if (!summary.expiresAt) return false;
  // A started day counts as a full one. An expiry at kNow + 2 days gives (1800172800 - 1800000000)
  // / 86400 = 2, and 1.1 days also gives 2. A date 3 days past gives -3, which is within any
  // window of zero or more days, so expired items stay listed as expiring.
  const double days = std::ceil(((*summary.expiresAt / 1000.0) - (now_millis / 1000.0)) / 86400.0);
  return saturated_days(days) <= summary.renewalReminderDays;
}

// rest is written only on a match and is a view into text, so it must not outlive it. A text
// shorter than the prefix is compared as it is and simply fails to match.
bool starts_with(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  rest = text.substr(prefix.size());
  return true;
}

std::vector<VaultItemSummary> filter(const std::vector<VaultItemSummary>& summaries,
                                     std::string_view scope, double now_millis) {
  std::function<bool(const VaultItemSummary&)> listed;
  // Filled by the first prefix that matches. The lambdas copy this view and run before the
  // function returns, while the scope text it points into is still alive.
  std::string_view rest;
  if (scope == "trash") {
    listed = [](const VaultItemSummary& s) { return s.isTrashed; };
  } else if (scope == "favorites") {
    listed = [](const VaultItemSummary& s) { return !s.isTrashed && s.isFavorite; };
  } else if (scope == "expiring") {
    listed = [now_millis](const VaultItemSummary& s) {
      return !s.isTrashed && expiring_soon(s, now_millis);
    };
  } else if (scope == "all") {
    listed = [](const VaultItemSummary& s) { return !s.isTrashed; };
  } else if (starts_with(scope, "category:", rest)) {
    listed = [rest](const VaultItemSummary& s) {
      return !s.isTrashed && item_category_name(s.category) == rest;
    };
  } else if (starts_with(scope, "folder:", rest)) {
    listed = [rest](const VaultItemSummary& s) {
      // An item without a folder and one with an empty folder both compare as empty text, so
      // "folder:" lists both.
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
    listed = [](const VaultItemSummary& s) { return !s.isTrashed; };
  }
  std::vector<VaultItemSummary> kept;
  for (const VaultItemSummary& summary : summaries) {
    if (listed(summary)) kept.push_back(summary);
  }
  return kept;
}

// The engine's list order: favourites first, then the lower-cased title, stable over the
// cache's own order.
std::vector<VaultItemSummary> list_all(VaultEngine& engine) {
  std::vector<VaultItemSummary> out;
  // The summaries are copied inside the callback and sorted after it, so no reference into the
  // engine's cache leaves with_state.
  engine.with_state([&](VaultEngineState& state) {
    for (const auto& [id, summary] : state.summaries) out.push_back(summary);
  });
  // Items equal in flag and sort key keep the cache's order. The later search sort is stable too,
  // so this order still decides ties there, and an answer can differ if either sort stops being
  // stable.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.isFavorite != b.isFavorite) return a.isFavorite;
    return unicode::title_sort_key(a.title) < unicode::title_sort_key(b.title);
  });
  return out;
}

std::int64_t whole_millis(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The bound is 2 to the power 63, the first value that no longer fits. The largest int64 has no
  // exact double, so the test has to be "at or above" this bound and not "above the maximum".
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// The time is negated in the tuple, so an ascending comparison puts the newest change first and
// the title breaks ties. TitleAz turns the two keys round, and FavoritesFirst puts the flag ahead
// of them. Items equal in all keys compare as not less either way and keep their incoming order.
bool mode_less(const VaultItemSummary& a, const VaultItemSummary& b, ListSortMode mode) {
  const auto ka = std::tuple(-whole_millis(a.updatedAt), unicode::title_sort_key(a.title));
  const auto kb = std::tuple(-whole_millis(b.updatedAt), unicode::title_sort_key(b.title));
  switch (mode) {
    case ListSortMode::TitleAz:
      if (std::get<1>(ka) != std::get<1>(kb)) return std::get<1>(ka) < std::get<1>(kb);
      return whole_millis(a.updatedAt) > whole_millis(b.updatedAt);
    case ListSortMode::FavoritesFirst:
      if (a.isFavorite != b.isFavorite) return a.isFavorite;
      return ka < kb;
    case ListSortMode::Recent:
    default:
      return ka < kb;
  }
}

std::vector<VaultItemSummary> search(const std::vector<VaultItemSummary>& summaries,
                                     std::string_view query, ListSortMode mode) {
  const std::vector<std::string> words = search_query_words(query);
  // The hits point into the caller's vector, which has to stay unchanged until the copies are made
  // at the end.
  std::vector<std::pair<std::int32_t, const VaultItemSummary*>> hits;
  for (const VaultItemSummary& summary : summaries) {
    if (words.empty()) {
      // Without words every item is kept with the same score, so the sort mode alone decides the
      // order.
      hits.emplace_back(0, &summary);
    } else if (auto score = score_summary_for_query(summary, words)) {
      hits.emplace_back(*score, &summary);
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [mode](const auto& a, const auto& b) {
    // The score outranks the chosen order: even under TitleAz a better match comes before an
    // earlier title.
    if (a.first != b.first) return a.first > b.first;
    return mode_less(*a.second, *b.second, mode);
  });
  std::vector<VaultItemSummary> out;
  for (const auto& hit : hits) out.push_back(*hit.second);
  return out;
}

ItemListResponseDto list(VaultEngine& engine, std::string_view scope, std::string_view query,
                         std::string_view sort_order, double now) {
  const std::vector<VaultItemSummary> summaries = list_all(engine);
  ItemListResponseDto response;
  // The sets sort and merge after trimming, so "Work" and " Work " become one entry.
  std::set<std::string> folders;
  std::set<std::string> tags;
  for (const VaultItemSummary& summary : summaries) {
    if (summary.isTrashed) {
      ++response.trashedCount;
      continue;
    }
    ++response.totalActiveCount;
    if (summary.isFavorite) ++response.favoritesCount;
    if (expiring_soon(summary, now)) ++response.expiringCount;
    ++response.categoryCounts[std::string(item_category_name(summary.category))];
    if (summary.folder) {
      std::string_view folder = unicode::trim_white_space(*summary.folder);
      if (!folder.empty()) folders.emplace(folder);
    }
    for (const std::string& tag : summary.tags) {
      std::string_view trimmed = unicode::trim_white_space(tag);
      if (!trimmed.empty()) tags.emplace(trimmed);
    }
  }
  // The sort order parser, the word splitter and the scoring function are the engine's own, shared
  // with the command. A change inside them moves both sides alike and goes unseen by the
  // comparison.
  const ListSortMode mode = list_sort_mode_from_text(sort_order);
  response.items = search(filter(summaries, scope, now), query, mode);
  // The empty scope and unknown scopes pass this gate although they list the same items as "all".
  // Their rescue count is still 0, because the second search repeats the one that just found
  // nothing.
  if (response.items.empty() && !unicode::trim_white_space(query).empty() && scope != "all" &&
      scope != "trash") {
    response.crossCategoryRescueCount = search(filter(summaries, "all", now), query, mode).size();
  }
  response.folders.assign(folders.begin(), folders.end());
  response.tags.assign(tags.begin(), tags.end());
  return response;
}

}  // namespace first_form

// Every category, trashed and favourite items, expiries on both sides of the rule, titles
// that tie in letter case, accents and long common heads, and repeated change times.
std::vector<FullVaultItem> generated_items(std::size_t count) {
  // The fixed seed makes the same vault on each run, so a failing combination can be repeated.
  // Adding, removing or reordering a draw changes the items generated after it.
  std::mt19937 random(20240611);
  const char* titles[] = {
      "Mail",        "mail",       "MAIL backup", "M\xC3\xA4il", "\xC3\x84rzte",
      "Account 1",   "Account 10", "Account 100", "account 1",   "\xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng",
      "GitHub",      "",           "zeta",        "Zeta work",   "db-server",
      "Login portal"};
  const char* folders[] = {"Work", " Work ", "", "Nh\xC3\xA0", "Money"};
  const char* tags[] = {"finance", "work", " spaced ", "", "gia \xC4\x91\xC3\xACnh"};
  // Reminder windows run from 0 to 19 days. The past date is always inside, 2 days is inside from
  // a window of 2 up, 14 days from 14 up, and 400 days or no date never is, so the draws land on
  // both sides of the rule.
  const std::optional<double> expiries[] = {std::nullopt, kNow - 3 * kDay, kNow + 2 * kDay,
                                            kNow + 14 * kDay, kNow + 400 * kDay};
  std::vector<FullVaultItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    FullVaultItem item;
    item.summary = new_vault_item_summary(static_cast<ItemCategory>(i % item_category_count),
                                          titles[random() % std::size(titles)]);
    item.summary.subtitle = i % 7 == 0 ? "backup account" : "user" + std::to_string(i % 13);
    if (i % 3 == 0) item.summary.primaryURL = "https://mail.example.com/" + std::to_string(i % 5);
    // One item in four gets no folder at all, which is a different stored state from the empty
    // folder among the choices.
    if (i % 4 != 3) item.summary.folder = folders[random() % std::size(folders)];
    for (std::size_t t = random() % 3; t > 0; --t)
      item.summary.tags.push_back(tags[random() % std::size(tags)]);
    item.summary.isFavorite = random() % 4 == 0;
    item.summary.isTrashed = random() % 6 == 0;
    item.summary.expiresAt = expiries[random() % std::size(expiries)];
    item.summary.renewalReminderDays = static_cast<std::int32_t>(random() % 20);
    // Only five change times exist, so many items tie and the later sort keys get used. The half
    // millisecond makes the rounding matter: it goes up to the next whole millisecond.
    item.summary.updatedAt = kNow - static_cast<double>(random() % 5) * kDay + 0.5;
    items.push_back(std::move(item));
  }
  return items;
}

TEST_F(ItemList, AnswersAsTheFirstFormDidForEveryScopeQueryAndOrder) {
  const auto items = generated_items(420);
  ASSERT_TRUE(test_seams::insert_items_in_one_transaction(*engine(), items).has_value());

  std::vector<std::string> scopes = {"all",           "",          "junk",
                                     "trash",         "favorites", "expiring",
                                     "category:nope", "folder:",   "folder:Work",
                                     "folder: Work ", "tag:work",  "tag:gia \xC4\x91\xC3\xACnh"};
  for (std::string_view name : item_category_names)
    scopes.push_back("category:" + std::string(name));
  const char* queries[] = {"",         "mail", "MAIL backup", "account 1", "\xC4\x91\xC3\xA0",
                           "zzz-none", "  ",   "work",        "login",     "\xCC\x81"};
  const char* orders[] = {"recent", "az", "favorites", "AZ"};
  for (const std::string& scope : scopes) {
    for (const char* query : queries) {
      for (const char* order : orders) {
        SCOPED_TRACE(scope + " / " + query + " / " + order);
        // The full JSON text is compared, so counts, folders, tags, the rescue count and the order
        // of rows are all checked for each combination.
        const std::string expected =
            serialize_item_list_response(first_form::list(*engine(), scope, query, order, kNow));
        EXPECT_EQ(serialize_item_list_response(list(scope, query, order)), expected);
        // The command writes the rows from the cache without the copies.
        const auto text = list_vault_items_json(*state_, scope, query, order);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, expected);
      }
    }
  }
}

}  // namespace
