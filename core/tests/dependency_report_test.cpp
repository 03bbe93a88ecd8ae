// Tests of the dependency report: chains, cycles, trashed and missing items, repeated
// links, the whole-vault pass and the JSON form.
#include "korvala/vault/dependency_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/json/writer.h"
#include "korvala/vault/item_json.h"

namespace korvala {
namespace {

// The first byte carries the number, so a test can recognise an identifier by id[0] alone. The
// last byte adds a hex letter: 1 gives 01 at the front and a1 at the end, which lets the JSON test
// see the letter case.
Uuid id_of(std::uint8_t n) {
  Uuid id{};
  id[0] = n;
  id[15] = static_cast<std::uint8_t>(0xA0 | n);
  return id;
}

VaultItemSummary item(std::uint8_t n, std::string title) {
  VaultItemSummary summary;
  summary.id = id_of(n);
  summary.title = std::move(title);
  return summary;
}

// Makes `from` depend on `target`, so `from` is a dependant of the target and the target is
// upstream of `from`. Link identifiers count up from 200 within one item, clear of the item
// numbers used here; a second item starts at 200 again.
void link(VaultItemSummary& from, std::uint8_t target, DependencyRelation relation) {
  AccountDependencyLink dependency;
  dependency.id = id_of(static_cast<std::uint8_t>(200 + from.links.size()));
  dependency.targetItemID = id_of(target);
  dependency.relation = relation;
  from.links.push_back(dependency);
}

// A short form of one impacted item that can be written out in an expected list. Only the first
// byte of the parent's identifier is kept, which is the number given to id_of.
struct Node {
  std::string title;
  std::uint64_t depth;
  DependencyRelation relation;
  std::uint8_t parent;
  friend bool operator==(const Node&, const Node&) = default;
};

// Keeps the order of the report, so comparing the result checks the order of the dependants as
// well as their content.
std::vector<Node> nodes(const DependencyReport& report) {
  std::vector<Node> out;
  for (const auto& node : report.impactedItems) {
    out.push_back(Node{node.item.title, node.depth, node.viaRelation, node.parentItemId[0]});
  }
  return out;
}

std::vector<std::pair<std::string, DependencyRelation>> upstream(const DependencyReport& report) {
  std::vector<std::pair<std::string, DependencyRelation>> out;
  for (const auto& dependency : report.upstreamDependencies) {
    out.emplace_back(dependency.target.title, dependency.relation);
  }
  return out;
}

using R = DependencyRelation;

// C depends on B and B on A. The summaries are passed as C, A, B, so a result of B before C comes
// from the depth and not from the sequence.
TEST(DependencyReport, ChainListsDependantsByDepthWithParentsAndRelations) {
  VaultItemSummary a = item(1, "A");
  VaultItemSummary b = item(2, "B");
  VaultItemSummary c = item(3, "C");
  link(b, 1, R::RegisteredEmail);
  link(c, 2, R::PaidWithCard);
  const std::vector<VaultItemSummary> summaries = {c, a, b};

  const auto of_a = build_dependency_report(id_of(1), summaries);
  ASSERT_TRUE(of_a.has_value());
  EXPECT_EQ(of_a->rootItem, a);
  EXPECT_EQ(nodes(*of_a),
            (std::vector<Node>{{"B", 1, R::RegisteredEmail, 1}, {"C", 2, R::PaidWithCard, 2}}));
  EXPECT_EQ(of_a->impactedItems[1].item, c);
  EXPECT_TRUE(of_a->upstreamDependencies.empty());

  const auto of_c = build_dependency_report(id_of(3), summaries);
  ASSERT_TRUE(of_c.has_value());
  EXPECT_TRUE(of_c->impactedItems.empty());
  // Upstream holds direct targets only: C's report names B, and A, which is one step further, does
  // not appear.
  EXPECT_EQ(upstream(*of_c), (std::vector<std::pair<std::string, R>>{{"B", R::PaidWithCard}}));
}

// A and B depend on each other. From A the walk finds B at depth 1; B's own dependant is A, the
// root, which is not listed again, so the walk ends. The upstream list still names B through A's
// link.
TEST(DependencyReport, CycleEndsTheWalkAndRootIsNeverItsOwnDependant) {
  VaultItemSummary a = item(1, "A");
  VaultItemSummary b = item(2, "B");
  link(a, 2, R::OauthLogin);
  link(b, 1, R::RecoveryAccount);
  const auto report = build_dependency_report(id_of(1), std::vector{a, b});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(nodes(*report), (std::vector<Node>{{"B", 1, R::RecoveryAccount, 1}}));
  EXPECT_EQ(upstream(*report), (std::vector<std::pair<std::string, R>>{{"B", R::OauthLogin}}));
}

TEST(DependencyReport, TrashedOrUnknownRootGivesNoReport) {
  VaultItemSummary a = item(1, "A");
  a.isTrashed = true;
  VaultItemSummary b = item(2, "B");
  link(b, 1, R::RegisteredEmail);
  const std::vector<VaultItemSummary> summaries = {a, b};
  EXPECT_FALSE(build_dependency_report(id_of(1), summaries).has_value());
  // No summary has number 9, and that gives the same empty result as a trashed root.
  EXPECT_FALSE(build_dependency_report(id_of(9), summaries).has_value());
  // Links to the trashed item lead nowhere, and B's report is empty.
  const auto of_b = build_dependency_report(id_of(2), summaries);
  ASSERT_TRUE(of_b.has_value());
  EXPECT_TRUE(of_b->upstreamDependencies.empty());
}

// Three cases in one vault: a trashed item that links to the root is no dependant, and the root's
// links to an absent item and to a trashed one are not upstream.
TEST(DependencyReport, DanglingAndTrashedLinksAreIgnored) {
  VaultItemSummary a = item(1, "A");
  VaultItemSummary trashed = item(2, "Trashed");
  trashed.isTrashed = true;
  link(trashed, 1, R::HostedOnServer);
  link(a, 7, R::DnsManagedBy);  // deleted item
  link(a, 2, R::PaidWithCard);  // trashed item
  const auto report = build_dependency_report(id_of(1), std::vector{a, trashed});
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->impactedItems.empty());
  EXPECT_TRUE(report->upstreamDependencies.empty());
}

TEST(DependencyReport, RepeatedLinkIsListedOnceWithItsFirstRelation) {
  VaultItemSummary a = item(1, "A");
  VaultItemSummary d = item(4, "D");
  link(d, 1, R::RecoveryAccount);
  link(d, 1, R::OauthLogin);
  const auto of_a = build_dependency_report(id_of(1), std::vector{a, d});
  ASSERT_TRUE(of_a.has_value());
  // Both links of D reach A at depth 1. D appears once, and the relation is that of the link added
  // first.
  EXPECT_EQ(nodes(*of_a), (std::vector<Node>{{"D", 1, R::RecoveryAccount, 1}}));
  // The upstream list keeps every link to an active target.
  const auto of_d = build_dependency_report(id_of(4), std::vector{a, d});
  ASSERT_TRUE(of_d.has_value());
  EXPECT_EQ(upstream(*of_d), (std::vector<std::pair<std::string, R>>{{"A", R::RecoveryAccount},
                                                                     {"A", R::OauthLogin}}));
}

// The walk leaves out the root, but the upstream list has no such exception: the item is active,
// so a link to itself is reported like any other.
TEST(DependencyReport, SelfLinkIsUpstreamButNotADependant) {
  VaultItemSummary a = item(1, "A");
  link(a, 1, R::DnsManagedBy);
  const auto report = build_dependency_report(id_of(1), std::vector{a});
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->impactedItems.empty());
  EXPECT_EQ(upstream(*report), (std::vector<std::pair<std::string, R>>{{"A", R::DnsManagedBy}}));
}

TEST(DependencyReport, TiesFollowSequenceThenLinkOrderAndShortestDistanceWins) {
  // Root R; X and Y link to R; Z links to Y and to R (depth 1 via R wins over depth 2).
  VaultItemSummary root = item(1, "R");
  VaultItemSummary x = item(2, "X");
  VaultItemSummary y = item(3, "Y");
  VaultItemSummary z = item(4, "Z");
  VaultItemSummary w = item(5, "W");
  link(y, 1, R::HostedOnServer);
  link(x, 1, R::RegisteredEmail);
  link(z, 3, R::PaidWithCard);
  link(z, 1, R::OauthLogin);
  link(w, 2, R::RecoveryAccount);
  link(w, 3, R::DnsManagedBy);
  // The sequence decides the order within a depth: Y, Z and X all link to the root and come out in
  // the order they have here, not by number or title.
  const auto report = build_dependency_report(id_of(1), std::vector{y, w, root, z, x});
  ASSERT_TRUE(report.has_value());
  // W links to X first and to Y second, yet its parent is Y (3) with Y's relation: Y stands before
  // X at depth 1, so its dependants are reached first. Link order only matters between links to
  // the same target.
  EXPECT_EQ(nodes(*report), (std::vector<Node>{{"Y", 1, R::HostedOnServer, 1},
                                               {"Z", 1, R::OauthLogin, 1},
                                               {"X", 1, R::RegisteredEmail, 1},
                                               {"W", 2, R::DnsManagedBy, 3}}));
}

// Two active summaries share number 1. The lookup returns the one that stands later in the
// sequence, and B's link to that number still counts as a single dependant.
TEST(DependencyReport, DuplicateIdentifierFindsTheLaterSummary) {
  VaultItemSummary first = item(1, "first");
  VaultItemSummary later = item(1, "later");
  VaultItemSummary b = item(2, "B");
  link(b, 1, R::RegisteredEmail);
  const auto report = build_dependency_report(id_of(1), std::vector{first, later, b});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->rootItem.title, "later");
  EXPECT_EQ(nodes(*report), (std::vector<Node>{{"B", 1, R::RegisteredEmail, 1}}));
}

TEST(DependencyReport, WholeVaultPassReturnsOnlyReportsWithDependants) {
  VaultItemSummary mail = item(1, "Mail");
  VaultItemSummary card = item(2, "Card");
  VaultItemSummary shop = item(3, "Shop");
  VaultItemSummary lonely = item(4, "Lonely");
  VaultItemSummary trashed_hub = item(5, "Trashed hub");
  trashed_hub.isTrashed = true;
  VaultItemSummary site = item(6, "Site");
  link(shop, 1, R::RegisteredEmail);
  link(shop, 2, R::PaidWithCard);
  link(card, 1, R::RecoveryAccount);
  link(site, 5, R::HostedOnServer);
  // Reports come out in this order, so Card precedes Mail. Lonely, Shop and Site have no
  // dependants, and the trashed hub gets no report although Site links to it.
  const std::vector<VaultItemSummary> summaries = {lonely, card, trashed_hub, shop, mail, site};

  DependencyReportCursor cursor(summaries);
  std::vector<DependencyReport> reports;
  while (auto report = next_report_with_impact(cursor)) reports.push_back(std::move(*report));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].rootItem.title, "Card");
  EXPECT_EQ(reports[1].rootItem.title, "Mail");
  // Shop depends on Mail directly and also through Card. The direct link wins, so it stands at
  // depth 1 with parent 1 instead of depth 2 with parent 2.
  EXPECT_EQ(nodes(reports[1]), (std::vector<Node>{{"Card", 1, R::RecoveryAccount, 1},
                                                  {"Shop", 1, R::RegisteredEmail, 1}}));
  for (const DependencyReport& report : reports) {
    // The whole-vault pass must give exactly what a separate build for the same root gives, field
    // by field.
    EXPECT_EQ(report, build_dependency_report(report.rootItem.id, summaries));
  }
  // A cursor that has run out keeps answering with nothing when it is asked again.
  EXPECT_FALSE(next_report_with_impact(cursor).has_value());
}

TEST(DependencyReport, CursorsStepOverActiveSummariesAndKnownTargets) {
  VaultItemSummary a = item(1, "A");
  VaultItemSummary trashed = item(2, "T");
  trashed.isTrashed = true;
  VaultItemSummary b = item(3, "B");
  // The four links cover an active target, a trashed one, an absent one and the item itself; the
  // first and the last are the ones to be returned, in that order.
  link(a, 3, R::OauthLogin);
  link(a, 2, R::OauthLogin);
  link(a, 9, R::OauthLogin);
  link(a, 1, R::PaidWithCard);
  const std::vector<VaultItemSummary> summaries = {trashed, a, b};

  // Starts at position 0. The loop below ends on the null pointer that marks the end, and the
  // trashed summary at the front has to be stepped over at once.
  ActiveSummaryCursor active{summaries, 0};
  std::vector<std::string> seen;
  while (const VaultItemSummary* summary = next_active_summary(active)) {
    seen.push_back(summary->title);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));

  const DependencyGraph graph(summaries);
  // The cursor holds the address of the graph, so the graph has to live until the loop below is
  // done.
  UpstreamDependencyCursor links{graph.find_active(id_of(1)), &graph, 0};
  std::vector<std::pair<std::string, R>> targets;
  while (auto dependency = next_upstream_dependency(links)) {
    targets.emplace_back(dependency->target.title, dependency->relation);
  }
  EXPECT_EQ(targets,
            (std::vector<std::pair<std::string, R>>{{"B", R::OauthLogin}, {"A", R::PaidWithCard}}));
}

TEST(DependencyReport, JsonKeysInOrderWithTheParentIdInLowerCase) {
  // C reaches the root A through B; A itself depends on D.
  VaultItemSummary a = item(1, "A");
  VaultItemSummary b = item(2, "B");
  VaultItemSummary c = item(3, "C");
  VaultItemSummary d = item(4, "D");
  link(b, 1, R::RegisteredEmail);
  link(c, 2, R::HostedOnServer);
  link(a, 4, R::PaidWithCard);
  const std::vector<VaultItemSummary> summaries = {a, b, c, d};
  const auto to_json = [](const DependencyReport& report) {
    std::string out;
    json::Writer writer(out);
    serialize_dependency_report(report, writer);
    return out;
  };
  // The item part is taken from the item's own writer, so this test pins down the keys and order
  // of the report and does not change when the form of an item does.
  const auto summary = [&](const VaultItemSummary& s) { return vault_item_summary_json(s); };

  EXPECT_EQ(to_json(*build_dependency_report(id_of(1), summaries)),
            R"({"rootItem":)" + summary(a) + R"(,"impactedItems":[{"item":)" + summary(b) +
                R"(,"depth":1,"viaRelation":"registered_email","parentItemId":)"
                R"("01000000-0000-0000-0000-0000000000a1"},{"item":)" +
                summary(c) +
                R"(,"depth":2,"viaRelation":"hosted_on_server","parentItemId":)"
                R"("02000000-0000-0000-0000-0000000000a2"}],"upstreamDependencies":[{"target":)" +
                summary(d) + R"(,"relation":"paid_with_card"}]})");
  // Only D is passed, so nothing depends on it and it depends on nothing. Both lists are still
  // written, as empty arrays, and not left out.
  EXPECT_EQ(to_json(*build_dependency_report(id_of(4), std::vector{d})),
            R"({"rootItem":)" + summary(d) + R"(,"impactedItems":[],"upstreamDependencies":[]})");
}

}  // namespace
}  // namespace korvala
