// The dependency report: one index of the active items and their dependants, a
// breadth-first walk from the root, and the root's own links.
#include "korvala/vault/dependency_report.h"

#include <bit>
#include <cstring>
#include <limits>

#include "korvala/invariant.h"

namespace korvala {
namespace {

// Marks a free slot. Stored values are positions in active_, and the constructor's size check
// keeps every position below this maximum.
constexpr std::uint32_t empty_slot = std::numeric_limits<std::uint32_t>::max();

std::size_t hash_uuid(const Uuid& id) {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, id.data(), 8);
  std::memcpy(&low, id.data() + 8, 8);
  // Version-4 identifiers are random, but imported ones need not be: mix all bits.
  std::uint64_t h = high ^ (low * 0x9E3779B97F4A7C15ull);
  // The callers keep only the low bits, and a multiplication carries upwards only, so the shifts
  // bring the high half down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace

// Keeps pointers into the caller's summaries, so these must outlive the graph and stay where they
// are.
DependencyGraph::DependencyGraph(std::span<const VaultItemSummary> summaries) {
  check(summaries.size() < empty_slot, "too many summaries");
  for (const VaultItemSummary& summary : summaries) {
    if (!summary.isTrashed) active_.push_back(&summary);
  }
  const std::size_t count = active_.size();

  // A power of two lets the mask stand in for a modulus, and at least half the slots stay free, so
  // every probe ends. 20 active items give 64 slots, and none still gives 16.
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, count * 2)), empty_slot);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t p = 0; p < count; ++p) {
    for (std::size_t slot = hash_uuid(active_[p]->id) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == empty_slot || active_[slots_[slot]]->id == active_[p]->id) {
        slots_[slot] = p;  // a later summary with the same identifier replaces the earlier
        break;
      }
    }
  }
  canonical_.resize(count);
  // Two active summaries with one identifier at positions 1 and 4 both map to 4. The index must be
  // complete before this line; then each lookup succeeds.
  for (std::uint32_t p = 0; p < count; ++p) canonical_[p] = *position_of(active_[p]->id);

  // Dependants in item order, then link order, grouped by target in two passes.
  first_dependant_.assign(count + 1, 0);
  // Both passes must use this one filter: if the counts and the fills disagreed, entries would
  // land in another target's group.
  const auto target_of = [&](const VaultItemSummary& item,
                             const AccountDependencyLink& link) -> std::optional<std::uint32_t> {
    if (link.targetItemID == item.id) return std::nullopt;
    return position_of(link.targetItemID);
  };
  for (std::uint32_t p = 0; p < count; ++p) {
    for (const AccountDependencyLink& link : active_[p]->links) {
      if (auto target = target_of(*active_[p], link)) ++first_dependant_[*target + 1];
    }
  }
  // Turns counts into group starts. Counts 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5,
  // so target 2 owns entries 2 to 4.
  for (std::size_t p = 0; p < count; ++p) first_dependant_[p + 1] += first_dependant_[p];
  dependants_.resize(first_dependant_[count]);
  // A moving write position for each target; the starts themselves must stay intact for later
  // lookups.
  std::vector<std::uint32_t> fill(first_dependant_.begin(), first_dependant_.end() - 1);
  for (std::uint32_t p = 0; p < count; ++p) {
    for (const AccountDependencyLink& link : active_[p]->links) {
      if (auto target = target_of(*active_[p], link)) {
        dependants_[fill[*target]++] = Dependant{p, link.relation};
      }
    }
  }
  seen_.assign(count, 0);
}

std::optional<std::uint32_t> DependencyGraph::position_of(const Uuid& id) const {
  const std::size_t mask = slots_.size() - 1;
  // Follows the constructor's probe order. A free slot proves absence because entries are never
  // removed.
  for (std::size_t slot = hash_uuid(id) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == empty_slot) return std::nullopt;
    if (active_[slots_[slot]]->id == id) return slots_[slot];
  }
}

const VaultItemSummary* DependencyGraph::find_active(const Uuid& id) const {
  const auto position = position_of(id);
  return position ? active_[*position] : nullptr;
}

// Answers from the group bounds without a walk. Links from an item to itself were left out, so
// they don't count.
bool DependencyGraph::has_dependants(const Uuid& root_id) const {
  const auto position = position_of(root_id);
  return position && first_dependant_[*position + 1] > first_dependant_[*position];
}

// Although const, this changes walk_ and seen_, so calls on one graph must not overlap.
std::optional<DependencyReport> DependencyGraph::report_for(const Uuid& root_id) const {
  const auto root = position_of(root_id);
  if (!root) return std::nullopt;

  if (++walk_ == 0) {  // the stamp wrapped: old marks could look current
    std::fill(seen_.begin(), seen_.end(), 0);
    walk_ = 1;
  }
  DependencyReport report;
  report.rootItem = *active_[*root];

  struct Step {
    std::uint32_t position;  // canonical position of the item's identifier
    std::uint64_t depth;
  };
  std::vector<Step> queue;
  queue.push_back(Step{*root, 0});
  // Marking the root first keeps a cycle from listing it as impacted.
  seen_[*root] = walk_;
  // Runs by index and takes each step by value, because push_back can move the queue's storage.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Step step = queue[head];
    for (std::uint32_t d = first_dependant_[step.position]; d < first_dependant_[step.position + 1];
         ++d) {
      const Dependant& dependant = dependants_[d];
      const std::uint32_t position = canonical_[dependant.item];
      // The first arrival wins. Breadth-first order makes its depth the smallest, and summaries
      // sharing an identifier are listed once.
      if (seen_[position] == walk_) continue;
      seen_[position] = walk_;
      report.impactedItems.push_back(BlastRadiusNode{*active_[dependant.item], step.depth + 1,
                                                     dependant.relation,
                                                     active_[step.position]->id});
      queue.push_back(Step{position, step.depth + 1});
    }
  }

  UpstreamDependencyCursor upstream{active_[*root], this, 0};
  while (auto dependency = next_upstream_dependency(upstream)) {
    report.upstreamDependencies.push_back(std::move(*dependency));
  }
  return report;
}

std::optional<DependencyReport> build_dependency_report(
    const Uuid& root_id, std::span<const VaultItemSummary> summaries) {
  // Indexes all summaries for a single report; for several roots, keep one graph.
  return DependencyGraph(summaries).report_for(root_id);
}

const VaultItemSummary* next_active_summary(ActiveSummaryCursor& cursor) {
  while (cursor.next < cursor.summaries.size()) {
    // Advances before the test, so the next call resumes after the returned item.
    const VaultItemSummary& summary = cursor.summaries[cursor.next++];
    if (!summary.isTrashed) return &summary;
  }
  return nullptr;
}

std::optional<UpstreamDependency> next_upstream_dependency(UpstreamDependencyCursor& cursor) {
  check(cursor.root != nullptr && cursor.graph != nullptr, "upstream cursor without a root");
  const auto& links = cursor.root->links;
  while (cursor.next_link < links.size()) {
    const AccountDependencyLink& link = links[cursor.next_link++];
    // A link to the root itself is listed too; only the walk passes over it.
    if (const VaultItemSummary* target = cursor.graph->find_active(link.targetItemID)) {
      return UpstreamDependency{*target, link.relation};
    }
  }
  return std::nullopt;
}

std::optional<DependencyReport> next_report_with_impact(DependencyReportCursor& cursor) {
  while (const VaultItemSummary* item = next_active_summary(cursor.items_)) {
    // A report without dependants would be discarded, so it is not built.
    if (cursor.graph_.has_dependants(item->id)) return cursor.graph_.report_for(item->id);
  }
  return std::nullopt;
}

}  // namespace korvala
