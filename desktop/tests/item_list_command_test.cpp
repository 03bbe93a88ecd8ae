// The list command: scopes, counts over the whole partition, folders and tags, the rescue
// count, the expiring-soon rule and the result's JSON form.
#include "item_list_command.h"

#include <gtest/gtest.h>

#include <cmath>

#include "korvala/json/value.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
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

TEST(ExpiringSoon, RuleTable) {
  struct Case {
    const char* name;
    std::optional<double> expires_at;
    std::int32_t reminder_days;
    bool expiring;
  };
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

class ItemList : public korvala::desktop::testing::VaultCommandTest {
 protected:
  void SetUp() override {
    test_seams::set_clock([] { return kNow; });
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    ASSERT_TRUE(create_new_vault_blocking(state_, arguments).has_value());
  }
  void TearDown() override { test_seams::set_clock(nullptr); }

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
    auto bank = summary_of(ItemCategory::BankCard, "Bank card");
    bank.isFavorite = true;
    bank.folder = "  Money ";
    bank.tags = {"finance", " ", "  cards "};
    save(bank);
    auto server = summary_of(ItemCategory::ServerSsh, "Server");
    server.expiresAt = kNow + 2 * kDay;
    server.folder = "Work";
    server.tags = {"finance"};
    save(server);
    auto mail = summary_of(ItemCategory::Login, "Mail login");
    mail.folder = "";
    save(mail);
    auto old = summary_of(ItemCategory::Login, "Old trashed login");
    old.isTrashed = true;
    old.isFavorite = true;
    old.folder = "Attic";
    old.tags = {"zzz"};
    save(old);
  }
};

TEST_F(ItemList, EmptyVaultAnswersEmptyListsAndZeroCounts) {
  auto response = list("all");
  EXPECT_EQ(serialize_item_list_response(response),
            R"({"items":[],"crossCategoryRescueCount":0,"categoryCounts":{},"totalActiveCount":0,)"
            R"("favoritesCount":0,"expiringCount":0,"trashedCount":0,"folders":[],"tags":[]})");
}

TEST_F(ItemList, CountsCoverTheWholePartitionWhateverTheScope) {
  fill();
  for (const char* scope : {"all", "trash", "category:bank_card", "folder:Work"}) {
    SCOPED_TRACE(scope);
    auto response = list(scope, "nothing matches this");
    EXPECT_EQ(response.totalActiveCount, 3u);
    EXPECT_EQ(response.favoritesCount, 1u);
    EXPECT_EQ(response.expiringCount, 1u);
    EXPECT_EQ(response.trashedCount, 1u);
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
  state_->last_activity = 0;
  auto listed = list_vault_items(*state_, "all", "", "recent");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "Vault is currently locked");
  EXPECT_GT(state_->last_activity.load(), 0u);

  // A missing argument stamps nothing.
  state_->last_activity = 0;
  CommandContext context{state_, app_, services_.bundle};
  auto args = json::parse_value(R"({"scope":"all","query":""})").value();
  EXPECT_EQ(list_vault_items_entry(CommandArgs("list_vault_items", args), context).error(),
            "command list_vault_items missing required key sortOrder");
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

}  // namespace
