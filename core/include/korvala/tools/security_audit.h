// The security audit of the open partition: weak, shared, expiring and breached
// passwords, the accounts most others depend on, and one score from 10 to 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvala/expected.h"
#include "korvala/tools/breach_lookup.h"
#include "korvala/vault/dependency_report.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

namespace json {
class Writer;
}

// Lookups stop once this many breached items are found.
inline constexpr std::size_t security_audit_breached_limit = 25;
inline constexpr std::size_t security_audit_spof_limit = 5;
inline constexpr std::int32_t security_audit_lowest_score = 10;

struct BreachedItem {
  VaultItemSummary item;
  std::uint64_t count = 0;  // at least 1
};

struct SecurityAuditReportDto {
  std::int32_t overallScore = 100;
  std::uint64_t totalItems = 0;  // the untrashed items, readable or not
  std::vector<VaultItemSummary> weakItems;
  // One group per password shared by two or more items, in the order in which each
  // password first appears; items in list order.
  std::vector<std::vector<VaultItemSummary>> reusedGroups;
  std::vector<VaultItemSummary> expiringItems;
  std::vector<BreachedItem> pwnedItems;
  std::vector<DependencyReport> topSpofs;
  // Lookups that gave no answer: such a password counts as not breached, so the report
  // must say how many could not be checked.
  std::uint64_t breachLookupFailures = 0;
};

// 100 − 10 per reused group − 8 per weak, 4 per expiring, 15 per breached item, in 64 bits,
// never below 10.
std::int32_t security_audit_score(std::uint64_t reused_groups, std::uint64_t weak_items,
                                  std::uint64_t expiring_items, std::uint64_t breached_items);

// Audits the untrashed items in the engine's list order. `now_millis` is the clock read
// once for the whole audit. `breaches` null: offline, nothing leaves the machine; else
// each readable non-empty password is looked up in turn, on the calling thread, until
// the breached limit is reached. Fails only when the summaries cannot be listed.
Expected<SecurityAuditReportDto, VaultError> run_security_audit(VaultEngine& engine,
                                                                double now_millis,
                                                                BreachLookup* breaches);

// {"overallScore", "totalItems", "weakItems", "reusedGroups", "expiringItems",
//  "pwnedItems" ([summary, count] pairs), "topSpofs", "breachLookupFailures"}.
void serialize_security_audit_report(const SecurityAuditReportDto& report, json::Writer& writer);
std::string serialize_security_audit_report(const SecurityAuditReportDto& report);

}  // namespace korvala
