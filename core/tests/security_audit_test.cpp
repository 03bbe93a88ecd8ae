// The security audit over a real vault with a scripted breach lookup: the score, reused
// groups, trash, the breached limit, lookup failures, the dependency ranking, unreadable
// secrets and the JSON form.
#include "korvala/tools/security_audit.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvala/json/value.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;
using testing::TestItem;

// Every audit below gets this fixed time instead of the system clock, so the expiry tests give the
// same result on each run. Both constants are milliseconds held as double, so a date is written as
// kNow plus or minus a number of days times kDay.
constexpr double kNow = 1'700'000'000'000.0;
constexpr double kDay = 86'400'000.0;
// Rated "fortress", and different from each other.
constexpr std::string_view kStrongA = "Qv8#Lm2$Tx9!Rp4&";
constexpr std::string_view kStrongB = "Zk3@Wn7%Hy5^Bd1*";

// Answers from a table (a missing password is not breached) and records every password
// it was asked about.
class ScriptedBreachLookup final : public BreachLookup {
 public:
  std::map<std::string, BreachLookupResult> answers;
  std::vector<std::string> asked;

  // The password is recorded before the table is searched, so failed lookups and repeated
  // passwords show up in asked too. Tests rely on this to check how many lookups ran and in which
  // order.
  BreachLookupResult breach_count(std::string_view password) override {
    asked.emplace_back(password);
    const auto found = answers.find(std::string(password));
    if (found == answers.end()) return std::uint64_t{0};
    return found->second;
  }
};

// The error wrapped as a lookup result, ready to be put in the answers table in place of a count.
BreachLookupResult lookup_failure() {
  return unexpected(BreachLookupError{BreachLookupError::Kind::TimedOut, "timed out"});
}

std::vector<std::string> titles(const std::vector<VaultItemSummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& summary : summaries) out.push_back(summary.title);
  return out;
}

using Titles = std::vector<std::string>;

// Each test gets its own fixture and with it a newly created vault. Tests store items, run the
// audit through the helpers here and compare the report, so no test sees the items of another.
class SecurityAudit : public testing::VaultTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because create() belongs to it.
    VaultTest::SetUp();
    engine_ = create();
  }

  // Stores all items in one transaction; each keeps its id.
  std::vector<VaultItemSummary> store(std::vector<TestItem> items) {
    std::vector<FullVaultItem> full;
    std::vector<VaultItemSummary> summaries;
    for (TestItem& item : items) {
      // The summary is copied here because the next line moves it out of the item. Swapping the
      // two lines would return moved-from summaries.
      summaries.push_back(item.summary);
      full.push_back(FullVaultItem{std::move(item.summary), std::move(item.secret)});
    }
    const auto stored = test_seams::insert_items_in_one_transaction(*engine_, full);
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions can't be used in a function
    // that returns a value.
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : vault_error_to_string(stored.error()));
    return summaries;
  }

  // With the default null lookup the audit runs offline. If the audit itself fails, the test is
  // marked as failed and a default report comes back, so the caller's checks still run without
  // reading a missing value.
  SecurityAuditReportDto audit(BreachLookup* breaches = nullptr) {
    auto report = run_security_audit(*engine_, kNow, breaches);
    EXPECT_TRUE(report.has_value()) << (report ? "" : vault_error_to_string(report.error()));
    return report ? std::move(report).value() : SecurityAuditReportDto{};
  }

  VaultEngineHandle engine_;
};

// The empty report is compared as whole JSON text, which also pins the key order and the fact that
// empty lists are written as [] rather than left out.
TEST_F(SecurityAudit, EmptyVaultScoresFullMarksAndLockedVaultFails) {
  const SecurityAuditReportDto report = audit();
  EXPECT_EQ(serialize_security_audit_report(report),
            R"({"overallScore":100,"totalItems":0,"weakItems":[],"reusedGroups":[],)"
            R"("expiringItems":[],"pwnedItems":[],"topSpofs":[],"breachLookupFailures":0})");

  // The same engine that was just audited successfully is locked, so the lock alone explains the
  // error that follows.
  lock_vault(*engine_);
  const auto locked = run_security_audit(*engine_, kNow, nullptr);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(vault_error_to_string(locked.error()), "Vault is currently locked");
}

TEST_F(SecurityAudit, SharedPasswordsFormGroupsInOrderOfFirstAppearance) {
  // List order is by title; "b" and "d" share A, "a", "c" and "e" share B, "f" stands alone.
  store({testing::make_item("b", kStrongA), testing::make_item("e", kStrongB),
         testing::make_item("a", kStrongB), testing::make_item("d", kStrongA),
         testing::make_item("c", kStrongB), testing::make_item("f", "Jm6&Pq2!Vx8#Kc4$")});
  const SecurityAuditReportDto report = audit();
  ASSERT_EQ(report.reusedGroups.size(), 2u);
  // B's group comes first because "a" is first in title order, although an item with A was stored
  // first. The two groups cost 10 points each, which gives the 80 below; the number of items in a
  // group doesn't matter.
  EXPECT_EQ(titles(report.reusedGroups[0]), (Titles{"a", "c", "e"}));
  EXPECT_EQ(titles(report.reusedGroups[1]), (Titles{"b", "d"}));
  EXPECT_TRUE(report.weakItems.empty());
  EXPECT_EQ(report.totalItems, 6u);
  EXPECT_EQ(report.overallScore, 80);
}

// Items 1 and 2 both display an accented e at the end, one as e plus a combining accent (CC 81)
// and one as a single character (C3 A9). Items 4 and 5 differ from item 3 by one letter's case and
// by a trailing space. Normalizing, trimming or case folding before the comparison would create a
// group and fail the test.
TEST_F(SecurityAudit, GroupsCompareExactBytes) {
  // Same text up to case, or with a trailing space, or composed differently: not shared.
  store({testing::make_item("1", "Qv8#Lm2$Tx9!Rp4&e\xCC\x81"),
         testing::make_item("2", "Qv8#Lm2$Tx9!Rp4&\xC3\xA9"), testing::make_item("3", kStrongA),
         testing::make_item("4", "qv8#Lm2$Tx9!Rp4&"),
         testing::make_item("5", "Qv8#Lm2$Tx9!Rp4& ")});
  EXPECT_TRUE(audit().reusedGroups.empty());
}

// Twelve weak items at 8 points each take off 96, which would leave 4, and the floor lifts that to
// 10. The passwords pw0 to pw11 all differ, so no reuse group adds to the deduction.
TEST_F(SecurityAudit, ScoreIsFlooredAtTen) {
  std::vector<TestItem> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(testing::make_item("weak " + std::to_string(i), "pw" + std::to_string(i)));
  }
  store(std::move(items));
  const SecurityAuditReportDto report = audit();
  EXPECT_EQ(report.weakItems.size(), 12u);
  EXPECT_TRUE(report.reusedGroups.empty());
  EXPECT_EQ(report.overallScore, 10);

  struct Case {
    std::uint64_t groups, weak, expiring, breached;
    std::int32_t score;
  };
  // The rows pin the cost of each finding: 10 for a reused group, 8 for a weak item, 4 for an
  // expiring one and 15 for a breached one. One of each gives 100 - 37 = 63. Six breached items
  // land exactly on 10, while 11 weak ones stop just above the floor at 12. The rows with huge
  // counts must end at the floor too, instead of wrapping round to a better score.
  const Case cases[] = {
      {0, 0, 0, 0, 100},
      {1, 1, 1, 1, 63},
      {0, 0, 0, 6, 10},
      {0, 0, 0, 5, 25},
      {0, 11, 0, 0, 12},
      {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, 10},
      {std::uint64_t{1} << 61, 0, 0, 0, 10},  // 10 × count would wrap a 64-bit product
  };
  for (const Case& c : cases) {
    EXPECT_EQ(security_audit_score(c.groups, c.weak, c.expiring, c.breached), c.score)
        << c.groups << " " << c.weak << " " << c.expiring << " " << c.breached;
  }
}

// The trashed item would trigger each kind of finding if it were active: its password is weak,
// breached and shared with its twin, it has expired, and its link would make "hub" a dependency
// root.
TEST_F(SecurityAudit, TrashedItemsAreNeverAuditedOrCounted) {
  TestItem hub = testing::make_item("hub", kStrongA);
  TestItem trashed = testing::make_item("trashed", "123");  // weak, breached, expired
  trashed.summary.isTrashed = true;
  trashed.summary.expiresAt = kNow - kDay;
  // The link needs the hub's id, so it is built before the hub is moved into store().
  trashed.summary.links.push_back(AccountDependencyLink{{1}, hub.summary.id, {}, {}});
  TestItem twin = testing::make_item("twin of trashed", "123");
  twin.summary.isTrashed = true;
  TestItem active = testing::make_item("active", kStrongB);
  store({std::move(hub), std::move(trashed), std::move(twin), std::move(active)});

  ScriptedBreachLookup breaches;
  breaches.answers.emplace("123", std::uint64_t{99});
  const SecurityAuditReportDto report = audit(&breaches);
  EXPECT_EQ(report.totalItems, 2u);
  // Lookups follow title order, "active" before "hub", and "123" is missing from the list.
  // Passwords of trashed items are therefore not even handed to the lookup.
  EXPECT_EQ(breaches.asked,
            (std::vector<std::string>{std::string(kStrongB), std::string(kStrongA)}));
  EXPECT_TRUE(report.weakItems.empty());
  EXPECT_TRUE(report.reusedGroups.empty());
  EXPECT_TRUE(report.expiringItems.empty());
  EXPECT_TRUE(report.pwnedItems.empty());
  EXPECT_TRUE(report.topSpofs.empty());
  EXPECT_EQ(report.overallScore, 100);
}

TEST_F(SecurityAudit, LookupsStopAtTheTwentyFifthBreachedItem) {
  ScriptedBreachLookup breaches;
  std::vector<TestItem> items;
  for (int i = 0; i < 30; ++i) {
    char title[16];
    // The two-digit number makes title order equal numeric order. With plain numbers "item 10"
    // would sort before "item 2", and the checks on the first and last breached item would no
    // longer hold.
    std::snprintf(title, sizeof title, "item %02d", i);
    // Strong and distinct, except that the last two share a weak password.
    const std::string password = i < 28 ? std::string(kStrongA) + title : "letmein";
    // Item i gets the count i + 1, so a count shows which item it came from. For the second
    // "letmein" emplace changes nothing and the first count stays.
    breaches.answers.emplace(password, static_cast<std::uint64_t>(i + 1));
    items.push_back(testing::make_item(title, password));
  }
  store(std::move(items));
  const SecurityAuditReportDto report = audit(&breaches);
  // Since all 30 passwords are breached, the limit of 25 findings is reached after exactly 25
  // lookups. The five items left over are not looked up and, as checked below, not counted as
  // failures either.
  EXPECT_EQ(breaches.asked.size(), 25u);
  ASSERT_EQ(report.pwnedItems.size(), 25u);
  EXPECT_EQ(report.pwnedItems.front().item.title, "item 00");
  EXPECT_EQ(report.pwnedItems.front().count, 1u);
  EXPECT_EQ(report.pwnedItems.back().item.title, "item 24");
  EXPECT_EQ(report.pwnedItems.back().count, 25u);
  // Items past the limit are still rated and grouped.
  EXPECT_EQ(titles(report.weakItems), (Titles{"item 28", "item 29"}));
  ASSERT_EQ(report.reusedGroups.size(), 1u);
  EXPECT_EQ(report.breachLookupFailures, 0u);
  EXPECT_EQ(report.overallScore, 10);
}

TEST_F(SecurityAudit, FailedLookupsAreCountedAndNotShownAsBreached) {
  store({testing::make_item("a", kStrongA), testing::make_item("b", kStrongA),
         testing::make_item("c", kStrongB), testing::make_item("d", "Jm6&Pq2!Vx8#Kc4$")});
  ScriptedBreachLookup breaches;
  breaches.answers.emplace(std::string(kStrongA), lookup_failure());
  breaches.answers.emplace(std::string(kStrongB), std::uint64_t{7});
  const SecurityAuditReportDto online = audit(&breaches);
  // Every item with a password gets its own lookup, also a repeated password.
  EXPECT_EQ(breaches.asked.size(), 4u);
  // Items "a" and "b" share the password whose lookup fails, which makes two failures. Failures
  // cost no points: the score loses 10 for the shared password and 15 for the breached "c".
  EXPECT_EQ(online.breachLookupFailures, 2u);
  ASSERT_EQ(online.pwnedItems.size(), 1u);
  EXPECT_EQ(online.pwnedItems[0].item.title, "c");
  EXPECT_EQ(online.pwnedItems[0].count, 7u);
  EXPECT_EQ(online.overallScore, 100 - 10 - 15);

  // Without a lookup there is nothing to fail, so the failure count stays 0 and just the reused
  // group is deducted.
  const SecurityAuditReportDto offline = audit(nullptr);
  EXPECT_TRUE(offline.pwnedItems.empty());
  EXPECT_EQ(offline.breachLookupFailures, 0u);
  EXPECT_EQ(offline.overallScore, 90);
}

// Six hubs compete for five places. The three with one dependant are ordered by title, so "hub
// one-c" drops out, and "hub two-a" goes ahead of "hub two-b" although it is listed later here.
TEST_F(SecurityAudit, TopSpofsRankByDependantsThenTitleAndKeepFive) {
  // Hubs with 3, 2, 2, 1, 1 and 1 dependants; "leaf" items depend on them.
  const std::vector<std::pair<std::string, int>> hubs = {{"hub one-b", 1}, {"hub two-b", 2},
                                                         {"hub three", 3}, {"hub one-a", 1},
                                                         {"hub two-a", 2}, {"hub one-c", 1}};
  std::vector<TestItem> items;
  items.push_back(testing::make_item("lonely", kStrongA));  // nothing depends on it
  int leaf = 0;
  for (const auto& [title, dependants] : hubs) {
    TestItem hub = testing::make_item(title, std::string(kStrongA) + title);
    for (int i = 0; i < dependants; ++i) {
      // The post-increment names the leaves from 0, and the link below uses the already raised
      // value, so the link ids start at 1 and differ from each other.
      TestItem dependant = testing::make_item("leaf " + std::to_string(leaf++), kStrongB);
      dependant.summary.links.push_back(AccountDependencyLink{{static_cast<std::uint8_t>(leaf)},
                                                              hub.summary.id,
                                                              DependencyRelation::RegisteredEmail,
                                                              {}});
      items.push_back(std::move(dependant));
    }
    items.push_back(std::move(hub));
  }
  store(std::move(items));
  const SecurityAuditReportDto report = audit();
  std::vector<std::pair<std::string, std::size_t>> ranked;
  for (const auto& spof : report.topSpofs) {
    ranked.emplace_back(spof.rootItem.title, spof.impactedItems.size());
  }
  EXPECT_EQ(ranked, (std::vector<std::pair<std::string, std::size_t>>{{"hub three", 3},
                                                                      {"hub two-a", 2},
                                                                      {"hub two-b", 2},
                                                                      {"hub one-a", 1},
                                                                      {"hub one-b", 1}}));
}

TEST_F(SecurityAudit, UnreadableOrEmptySecretsAreCountedButNotJudged) {
  TestItem damaged = testing::make_item("damaged", "123");
  damaged.summary.expiresAt = kNow + 3 * kDay;
  TestItem same = testing::make_item("same password", "123");
  TestItem empty = testing::make_item("empty", "");
  TestItem later = testing::make_item("later", kStrongA);
  later.summary.expiresAt = kNow + 30 * kDay;  // past its 14 reminder days
  // The id is copied out before the item is moved, as the raw file edit below still needs it to
  // find the record.
  const Uuid damaged_id = damaged.summary.id;
  store({std::move(damaged), std::move(same), std::move(empty), std::move(later)});
  // Changing one byte of the stored ciphertext makes this secret unreadable while the item's
  // summary stays intact. That is why "damaged" is still counted and listed as expiring, but isn't
  // rated, looked up or grouped with the other "123".
  RawVaultFile(path_).flip_byte("vault_records", "secret_ct",
                                "record_id = " + testing::blob_literal(damaged_id), 5);

  ScriptedBreachLookup breaches;
  const SecurityAuditReportDto report = audit(&breaches);
  EXPECT_EQ(report.totalItems, 4u);
  EXPECT_EQ(titles(report.expiringItems), (Titles{"damaged"}));
  EXPECT_EQ(titles(report.weakItems), (Titles{"same password"}));
  EXPECT_TRUE(report.reusedGroups.empty());
  // In title order "later" precedes "same password". The damaged and the empty item are skipped
  // without a lookup, and neither counts as a lookup failure.
  EXPECT_EQ(breaches.asked, (std::vector<std::string>{std::string(kStrongA), "123"}));
  EXPECT_EQ(report.breachLookupFailures, 0u);
  // One weak item costs 8 and one expiring item 4, leaving 88.
  EXPECT_EQ(report.overallScore, 100 - 8 - 4);
}

TEST_F(SecurityAudit, JsonWritesBreachedPairsAndReportsInOrder) {
  TestItem hub = testing::make_item("hub", "123");
  TestItem dependant = testing::make_item("dependant", kStrongA);
  dependant.summary.links.push_back(
      AccountDependencyLink{{9}, hub.summary.id, DependencyRelation::PaidWithCard, {}});
  store({std::move(hub), std::move(dependant)});
  ScriptedBreachLookup breaches;
  // The largest 64-bit count. A double can't hold it exactly, so the check below compares the
  // number's text, which would reveal any rounding on the way through the JSON.
  breaches.answers.emplace("123", std::uint64_t{18446744073709551615u});
  const std::string text = serialize_security_audit_report(audit(&breaches));

  auto parsed = json::parse_value(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  const json::Value& root = *parsed;
  const std::vector<std::string> keys = {"overallScore", "totalItems",          "weakItems",
                                         "reusedGroups", "expiringItems",       "pwnedItems",
                                         "topSpofs",     "breachLookupFailures"};
  // The size is checked first, so an extra key is noticed and the loop below doesn't ask for keys
  // past the end.
  ASSERT_EQ(root.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(root.key_at(i), keys[i]);
  // The hub's password is both breached and weak, so 15 and 8 points come off.
  EXPECT_EQ(root.find("overallScore")->as_number_text(), "77");
  // A breached entry is written as an array of two, the item and then its count, not as an object
  // with named keys.
  const json::Value& pair = root.find("pwnedItems")->at(0);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair.at(0).find("title")->as_string(), "hub");
  EXPECT_EQ(pair.at(1).as_number_text(), "18446744073709551615");
  const json::Value& spof = root.find("topSpofs")->at(0);
  EXPECT_EQ(spof.find("rootItem")->find("title")->as_string(), "hub");
  EXPECT_EQ(spof.find("impactedItems")->at(0).find("viaRelation")->as_string(), "paid_with_card");
}

}  // namespace
}  // namespace korvala
