// The security audit: one pass over the untrashed items in list order (expiry, the
// secret's rating, its group, its breach lookup), then the dependency pass and the score.
#include "korvala/tools/security_audit.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/json/writer.h"
#include "korvala/tools/password_strength.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/summary_query.h"

namespace korvala {

namespace {

// Audits the vault for weak, reused, expiring and breached secrets, and for the items that most
// others depend on. run_security_audit lists the summaries once, reads each secret in turn and
// files pointers to summaries under their password, so the listing must stay unchanged until the
// groups are copied into the report. Dependency reports are then drawn one at a time and only the
// leading ones kept. The score is computed last, from the sizes of the finished lists, and the
// serializers turn the report into JSON.
struct SecretTextLess {
  bool operator()(const SecretText& a, const SecretText& b) const noexcept {
    // Compares bytes exactly, so passwords that differ only in case fall into separate groups.
    return a.view() < b.view();
  }
};

// Password bytes -> position of its group. Ordered rather than hashed so that no hash of a
// password is kept; keys and nodes are wiped when freed.
using PasswordGroups = std::map<SecretText, std::size_t, SecretTextLess,
                                WipingAllocator<std::pair<const SecretText, std::size_t>>>;

// Most dependants first; on a tie the smaller title, byte-wise. Inserting after every equal
// one keeps the list order among equals, as a stable sort would.
void keep_top_spof(std::vector<DependencyReport>& top, DependencyReport report) {
  const auto ranks_before = [](const DependencyReport& candidate, const DependencyReport& kept) {
    if (candidate.impactedItems.size() != kept.impactedItems.size()) {
      return candidate.impactedItems.size() > kept.impactedItems.size();
    }
    return candidate.rootItem.title < kept.rootItem.title;
  };
  // The search relies on the list already being in this order, which holds as long as entries are
  // added only through this function. With kept counts 7, 4 and 4, a candidate with 5 goes in at
  // the second place.
  const auto at = std::upper_bound(top.begin(), top.end(), report, ranks_before);
  // A candidate ranking behind a full list is dropped before it is inserted.
  if (at == top.end() && top.size() >= security_audit_spof_limit) return;
  top.insert(at, std::move(report));
  if (top.size() > security_audit_spof_limit) top.pop_back();
}

void write_summaries(json::Writer& writer, const std::vector<VaultItemSummary>& summaries) {
  writer.begin_array();
  for (const VaultItemSummary& summary : summaries) serialize_vault_item_summary(summary, writer);
  writer.end_array();
}

}  // namespace

// One reused group, two weak items and one expiring item give 100 - 10 - 16 - 4 = 70, before the
// lower bound is applied. Reuse counts once per group, however many items share the password.
std::int32_t security_audit_score(std::uint64_t reused_groups, std::uint64_t weak_items,
                                  std::uint64_t expiring_items, std::uint64_t breached_items) {
  // Any count this large already floors the score; capping keeps the products in range.
  static constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  // Signed arithmetic is needed because the sum may fall below zero. At the cap the four products
  // together are 37 * 2^40, well within 64 bits.
  const auto term = [](std::uint64_t count, std::int64_t weight) {
    return static_cast<std::int64_t>(std::min(count, cap)) * weight;
  };
  const std::int64_t score = 100 - term(reused_groups, 10) - term(weak_items, 8) -
                             term(expiring_items, 4) - term(breached_items, 15);
  return static_cast<std::int32_t>(std::max<std::int64_t>(score, security_audit_lowest_score));
}

Expected<SecurityAuditReportDto, VaultError> run_security_audit(VaultEngine& engine,
                                                                double now_millis,
                                                                BreachLookup* breaches) {
  SummaryQuery all_items;
  all_items.scope = "all";
  all_items.order = std::nullopt;  // the engine's list order
  all_items.now_millis = now_millis;
  KORVALA_TRY(listing, query_vault_summaries(engine, all_items));
  // The groups below keep pointers to these elements.
  const std::vector<VaultItemSummary>& items = listing.items;

  SecurityAuditReportDto report;
  report.totalItems = items.size();
  PasswordGroups group_of;
  std::vector<std::vector<const VaultItemSummary*>> groups;
  for (const VaultItemSummary& summary : items) {
    // Checked before the secret is read, so an unreadable item or one without a password can still
    // be listed as expiring.
    if (is_expiring_soon(summary, now_millis)) report.expiringItems.push_back(summary);
    auto secret = get_item_secret(engine, summary.id);
    if (!secret) continue;  // unreadable: counted, but its password is not judged
    SecretText password = std::move(secret->password);
    if (password.empty()) continue;

    if (rate_password_strength(password.view()).tier == PasswordStrengthTier::Weak) {
      report.weakItems.push_back(summary);
    }
    // Once the breached list is full, no more lookups are made, so neither that list nor the
    // failure count grows further. A null lookup skips the step for the whole audit.
    if (breaches != nullptr && report.pwnedItems.size() < security_audit_breached_limit) {
      const BreachLookupResult found = breaches->breach_count(password.view());
      if (!found) {
        // A failed lookup is counted apart and does not mark the item as breached, nor does it
        // stop the audit.
        ++report.breachLookupFailures;
      } else if (*found > 0) {
        report.pwnedItems.push_back(BreachedItem{summary, *found});
      }
    }
    // Comes last for this item because the password may be moved into the map. For a new password,
    // groups.size() is the index of the group appended on the next line; for a known one the
    // stored index is kept.
    const auto [entry, added] = group_of.try_emplace(std::move(password), groups.size());
    if (added) groups.emplace_back();
    groups[entry->second].push_back(&summary);
  }

  // Walks the vector and not the map, so groups appear in the order their passwords were first met
  // instead of in password order.
  for (const auto& group : groups) {
    // A group of one is a password used by a single item.
    if (group.size() < 2) continue;
    auto& listed = report.reusedGroups.emplace_back();
    listed.reserve(group.size());
    for (const VaultItemSummary* summary : group) listed.push_back(*summary);
  }

  DependencyReportCursor cursor(items);
  // The cursor moves on with each call, and an empty result ends the loop.
  while (auto candidate = next_report_with_impact(cursor)) {
    keep_top_spof(report.topSpofs, std::move(*candidate));
  }

  report.overallScore = security_audit_score(report.reusedGroups.size(), report.weakItems.size(),
                                             report.expiringItems.size(), report.pwnedItems.size());
  return report;
}

// Every key is written even when its list is empty, so readers find the same shape each time.
void serialize_security_audit_report(const SecurityAuditReportDto& report, json::Writer& writer) {
  writer.begin_object();
  writer.key("overallScore");
  writer.integer(report.overallScore);
  writer.key("totalItems");
  writer.unsigned_integer(report.totalItems);
  writer.key("weakItems");
  write_summaries(writer, report.weakItems);
  writer.key("reusedGroups");
  writer.begin_array();
  // An array of arrays, one inner array of summaries per shared password; the password itself is
  // not written.
  for (const auto& group : report.reusedGroups) write_summaries(writer, group);
  writer.end_array();
  writer.key("expiringItems");
  write_summaries(writer, report.expiringItems);
  writer.key("pwnedItems");
  writer.begin_array();
  for (const BreachedItem& breached : report.pwnedItems) {
    // Each entry is a two-element array, the summary followed by its breach count, and not an
    // object with keys.
    writer.begin_array();
    serialize_vault_item_summary(breached.item, writer);
    writer.unsigned_integer(breached.count);
    writer.end_array();
  }
  writer.end_array();
  writer.key("topSpofs");
  writer.begin_array();
  for (const DependencyReport& spof : report.topSpofs) serialize_dependency_report(spof, writer);
  writer.end_array();
  writer.key("breachLookupFailures");
  writer.unsigned_integer(report.breachLookupFailures);
  writer.end_object();
}

// Builds the same JSON as the overload above, into a string of its own.
std::string serialize_security_audit_report(const SecurityAuditReportDto& report) {
  std::string text;
  json::Writer writer(text);
  serialize_security_audit_report(report, writer);
  return text;
}

}  // namespace korvala
