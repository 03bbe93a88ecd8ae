// Which items depend on an item (directly or through a chain) and which items it
// depends on, from the dependency links of the summaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"

namespace korvala {

namespace json {
class Writer;
}

struct BlastRadiusNode {
  VaultItemSummary item;
  std::uint64_t depth = 0;  // 1 for an item that links to the root itself
  DependencyRelation viaRelation = DependencyRelation::RegisteredEmail;
  Uuid parentItemId{};  // the item this node's link points at

  friend bool operator==(const BlastRadiusNode&, const BlastRadiusNode&) = default;
};
inline constexpr std::array<std::string_view, 4> blast_radius_node_fields = {
    "item",
    "depth",
    "viaRelation",
    "parentItemId",
};

struct UpstreamDependency {
  VaultItemSummary target;
  DependencyRelation relation = DependencyRelation::RegisteredEmail;

  friend bool operator==(const UpstreamDependency&, const UpstreamDependency&) = default;
};
inline constexpr std::array<std::string_view, 2> upstream_dependency_fields = {
    "target",
    "relation",
};

// Owns clones of every summary it shows.
struct DependencyReport {
  VaultItemSummary rootItem;
  std::vector<BlastRadiusNode> impactedItems;            // breadth-first order
  std::vector<UpstreamDependency> upstreamDependencies;  // the root's link order

  friend bool operator==(const DependencyReport&, const DependencyReport&) = default;
};
inline constexpr std::array<std::string_view, 3> dependency_report_fields = {
    "rootItem",
    "impactedItems",
    "upstreamDependencies",
};

// {"rootItem", "impactedItems", "upstreamDependencies"}: summaries in their JSON form,
// nodes as {"item", "depth", "viaRelation", "parentItemId"} with the parent's id in lower
// case (item ids elsewhere are upper case), upstream entries as {"target", "relation"}.
void serialize_dependency_report(const DependencyReport& report, json::Writer& writer);

// The links of the non-trashed summaries, indexed once: every item by identifier (of
// two with one identifier the later is found) and the dependants of every item (links
// to the item itself and to items that are not active left out). It points into the
// summaries, which must outlive it. One graph serves one thread at a time.
class DependencyGraph {
 public:
  explicit DependencyGraph(std::span<const VaultItemSummary> summaries);

  // The active summary with this identifier, or null.
  const VaultItemSummary* find_active(const Uuid& id) const;
  // The report of the active item with this identifier, or nothing.
  std::optional<DependencyReport> report_for(const Uuid& root_id) const;
  // Whether any active item depends on the active item with this identifier.
  bool has_dependants(const Uuid& root_id) const;

 private:
  struct Dependant {
    std::uint32_t item = 0;  // position in `active_`
    DependencyRelation relation = DependencyRelation::RegisteredEmail;
  };
  std::optional<std::uint32_t> position_of(const Uuid& id) const;

  std::vector<const VaultItemSummary*> active_;
  std::vector<std::uint32_t> canonical_;  // per active item: the position its id finds
  // Open-addressed table of identifier -> position in `active_` (the later one wins).
  std::vector<std::uint32_t> slots_;
  // Dependants of position p: dependants_[first_dependant_[p] .. first_dependant_[p + 1]).
  std::vector<std::uint32_t> first_dependant_;
  std::vector<Dependant> dependants_;
  // Per-walk marks, stamped with a walk number so they need no clearing between walks.
  mutable std::vector<std::uint32_t> seen_;
  mutable std::uint32_t walk_ = 0;
};

// The report of the non-trashed item with this identifier over `summaries`, or nothing
// when no non-trashed summary has it.
std::optional<DependencyReport> build_dependency_report(
    const Uuid& root_id, std::span<const VaultItemSummary> summaries);

// Steps over the non-trashed summaries of a sequence, in order.
struct ActiveSummaryCursor {
  std::span<const VaultItemSummary> summaries;
  std::size_t next = 0;
};
// The next summary whose isTrashed is false, or null at the end.
const VaultItemSummary* next_active_summary(ActiveSummaryCursor& cursor);

// Steps over the root's links whose target is a known non-trashed item.
struct UpstreamDependencyCursor {
  const VaultItemSummary* root = nullptr;
  const DependencyGraph* graph = nullptr;
  std::size_t next_link = 0;
};
std::optional<UpstreamDependency> next_upstream_dependency(UpstreamDependencyCursor& cursor);

// A pass over a whole sequence (the security audit's): the links are indexed once.
class DependencyReportCursor {
 public:
  explicit DependencyReportCursor(std::span<const VaultItemSummary> summaries)
      : graph_(summaries), items_{summaries, 0} {}

 private:
  friend std::optional<DependencyReport> next_report_with_impact(DependencyReportCursor&);
  DependencyGraph graph_;
  ActiveSummaryCursor items_;
};
// Moves on to the next non-trashed item whose report (over the whole sequence) has
// dependants and returns that report; nothing when the sequence is exhausted.
std::optional<DependencyReport> next_report_with_impact(DependencyReportCursor& cursor);

}  // namespace korvala
