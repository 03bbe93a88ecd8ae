// The JSON form of a dependency report, shared by the opened item and the audit.
#include "korvala/json/writer.h"
#include "korvala/vault/dependency_report.h"
#include "korvala/vault/item_json.h"

namespace korvala {

// Writes a dependency report as one JSON object: the root item's summary, an array of impacted
// items and an array of upstream dependencies, both in the report's own order. Member names are
// taken from the field tables by index, so each index must stay paired with the value written
// after it.
void serialize_dependency_report(const DependencyReport& report, json::Writer& writer) {
  writer.begin_object();
  writer.key(dependency_report_fields[0]);
  serialize_vault_item_summary(report.rootItem, writer);
  writer.key(dependency_report_fields[1]);
  writer.begin_array();
  for (const BlastRadiusNode& node : report.impactedItems) {
    writer.begin_object();
    writer.key(blast_radius_node_fields[0]);
    serialize_vault_item_summary(node.item, writer);
    writer.key(blast_radius_node_fields[1]);
    writer.unsigned_integer(node.depth);
    writer.key(blast_radius_node_fields[2]);
    serialize_dependency_relation(node.viaRelation, writer);
    writer.key(blast_radius_node_fields[3]);
    // The parent id goes out in lower case, while the ids inside the summaries are written in
    // upper case, so matching the two must ignore case.
    writer.string(uuid_to_lower_text(node.parentItemId));
    writer.end_object();
  }
  writer.end_array();
  writer.key(dependency_report_fields[2]);
  writer.begin_array();
  for (const UpstreamDependency& upstream : report.upstreamDependencies) {
    writer.begin_object();
    writer.key(upstream_dependency_fields[0]);
    serialize_vault_item_summary(upstream.target, writer);
    writer.key(upstream_dependency_fields[1]);
    serialize_dependency_relation(upstream.relation, writer);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
}

}  // namespace korvala
