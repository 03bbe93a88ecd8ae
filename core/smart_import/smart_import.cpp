// The smart import run: parse, classify, match against the vault by fingerprint and by
// account, save in batches, then link accounts to the mail account they were made with.
#include "korvala/smart_import/smart_import.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "korvala/invariant.h"
#include "korvala/json/writer.h"
#include "korvala/smart_import/import_classification.h"
#include "korvala/smart_import/import_file.h"
#include "korvala/tools/item_titles.h"
#include "korvala/tools/smart_login.h"
#include "korvala/unicode/unicode.h"
#include "korvala/url/url.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/summary_map.h"
#include "korvala/vault/uuid.h"

namespace korvala {

namespace {

// Fingerprints and identity keys hold passwords and user names of the file and of the
// whole vault; the run keeps only their SHA-256 digests.
using Digest = std::array<std::uint8_t, 32>;

// The leading bytes of a SHA-256 digest are already evenly spread, so they serve as the hash
// without more mixing. The map and set still compare all 32 bytes for equality.
struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept {
    std::size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

// A failing hash call or an unexpected length goes to check and not to the caller as an error, so
// callers can use the result directly as a key.
Digest digest_of(const SecretText& text) {
  Digest digest{};
  unsigned int length = 0;
  check(EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
            length == digest.size(),
        "SHA-256 failed");
  return digest;
}

// The lowering yields an ordinary string that does not wipe itself, so its bytes are overwritten
// here, after the copy into SecretText and before the string is released.
SecretText trimmed_lower(std::string_view text) {
  std::string lowered = unicode::to_lower(unicode::trim_white_space(text));
  SecretText out(lowered);
  wipe_bytes(lowered.data(), lowered.size());
  return out;
}

// Matches any part of the title without regard to case: "My Gmail 2" counts through "gmail". Only
// the title is looked at, so the caller still has to check the account's address.
bool contains_mail_provider(std::string_view title) {
  static constexpr std::array<std::string_view, 5> providers = {"google", "gmail", "icloud",
                                                                "outlook", "microsoft"};
  const std::string lowered = unicode::to_lower(title);
  return std::any_of(providers.begin(), providers.end(), [&](std::string_view provider) {
    return lowered.find(provider) != std::string::npos;
  });
}

constexpr std::string_view auto_link_note = "Auto-linked";

// The run's items: the vault's snapshot, then every item this run saved or will save.
// A queued save is held as it was given; once its batch is stored the entry becomes the
// item as stored, so a merge into an account still queued sees it as the vault will.
class ImportRun {
 public:
  ImportRun(VaultEngine& engine, std::size_t batch_size)
      : engine_(engine), batch_size_(std::max<std::size_t>(batch_size, 1)) {}

  // The returned slot stays valid for the whole run, because entries are only appended. The
  // identity map and the batch refer to items by this number.
  std::size_t hold(FullVaultItem item) {
    held_.push_back(std::move(item));
    return held_.size() - 1;
  }
  FullVaultItem& held(std::size_t slot) { return held_[slot]; }
  std::size_t held_count() const { return held_.size(); }

  // Copies the slot as it is now, so a change must be written to the slot before this call, and a
  // later change needs another call. With a batch size of 2, the second call stores both items.
  // One slot may stand in a batch twice.
  Expected<void, VaultError> queue_save(std::size_t slot) {
    batch_.push_back(held_[slot]);
    batch_slots_.push_back(slot);
    if (batch_.size() >= batch_size_) return flush();
    return {};
  }

  // Stores whatever is queued; an empty queue is no error. The queue is emptied before the save,
  // so a failed batch is not tried again by a later flush.
  Expected<void, VaultError> flush() {
    if (batch_.empty()) return {};
    std::vector<FullVaultItem> batch = std::move(batch_);
    std::vector<std::size_t> slots = std::move(batch_slots_);
    batch_.clear();
    batch_slots_.clear();
    KORVALA_TRY(saved, save_vault_items(engine_, std::move(batch)));
    check(saved.size() == slots.size(), "batch save returned another count");
    // Results are matched to slots by position, which is why the counts must agree. The id is
    // noted before the item is moved into its slot; for a slot queued twice the later result
    // stays.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      touched_.insert(saved[i].summary.id);
      held_[slots[i]] = std::move(saved[i]);
    }
    return {};
  }

  const std::unordered_set<Uuid, UuidHash>& touched() const { return touched_; }

 private:
  VaultEngine& engine_;
  std::size_t batch_size_;
  std::deque<FullVaultItem> held_;
  // batch_ and batch_slots_ run in parallel: entry i of one belongs to entry i of the other, so
  // both must grow and empty together.
  std::vector<FullVaultItem> batch_;
  std::vector<std::size_t> batch_slots_;
  // Ids of the items stored by this run; the linking pass adds links to these items alone.
  std::unordered_set<Uuid, UuidHash> touched_;
};

// Merges the incoming item into the stored one by the import's rules; false when
// nothing changed.
bool merge_into(FullVaultItem& stored, const FullVaultItem& incoming) {
  bool changed = false;
  // A non-empty incoming password replaces the stored one, while the one-time code secret and the
  // notes below only fill a gap. An export without passwords therefore erases none.
  if (!incoming.secret.password.empty() && incoming.secret.password != stored.secret.password) {
    stored.secret.password = incoming.secret.password;
    changed = true;
  }
  if (incoming.secret.totpSecret && !stored.secret.totpSecret) {
    stored.secret.totpSecret = incoming.secret.totpSecret;
    changed = true;
  }
  if (!incoming.secret.notes.empty() && stored.secret.notes.empty()) {
    stored.secret.notes = incoming.secret.notes;
    changed = true;
  }
  // The category changes only away from Login: a stored Login meeting an incoming BankCard takes
  // its category and details, but a stored BankCard stays one when a Login comes in. Step-up
  // protection can be switched on here, not off.
  if (stored.summary.category == ItemCategory::Login &&
      incoming.summary.category != ItemCategory::Login) {
    stored.summary.category = incoming.summary.category;
    stored.secret.details = incoming.secret.details;
    stored.summary.requiresStepUpAuth =
        stored.summary.requiresStepUpAuth || incoming.summary.requiresStepUpAuth;
    changed = true;
  }
  return changed;
}

}  // namespace

std::string serialize_smart_import_report(const SmartImportReport& report) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("totalProcessed");
  writer.unsigned_integer(report.totalProcessed);
  writer.key("insertedNewCount");
  writer.unsigned_integer(report.insertedNewCount);
  writer.key("updatedExistingCount");
  writer.unsigned_integer(report.updatedExistingCount);
  writer.key("skippedDuplicateCount");
  writer.unsigned_integer(report.skippedDuplicateCount);
  writer.key("autoLinkedDependenciesCount");
  writer.unsigned_integer(report.autoLinkedDependenciesCount);
  writer.key("stepUpProtectedCount");
  writer.unsigned_integer(report.stepUpProtectedCount);
  writer.key("categoryBreakdown");
  writer.begin_array();
  for (const CategoryCountItem& entry : report.categoryBreakdown) {
    writer.begin_object();
    writer.key("category");
    writer.string(item_category_name(entry.category));
    writer.key("count");
    writer.unsigned_integer(entry.count);
    writer.end_object();
  }
  writer.end_array();
  writer.key("sourceFileShredded");
  writer.boolean(report.sourceFileShredded);
  writer.end_object();
  return out;
}

// Names the account regardless of its password. The host login.example.com with the primary text "
// User1 " gives "example.com|user1". With no address, one that does not parse or one without a
// host, the trimmed, lowered title takes the domain's place.
SecretText import_identity_key(const FullVaultItem& item) {
  SecretText key;
  std::optional<Url> url;
  if (item.summary.primaryURL) url = parse_url(*item.summary.primaryURL);
  if (url && url->has_host()) {
    key.append(registrable_domain(url->hostname()));
  } else {
    key.append(trimmed_lower(item.summary.title).view());
  }
  key.push_back('|');
  key.append(trimmed_lower(details_primary_text(item.secret).view()).view());
  return key;
}

// Extends the identity key with category, password and one-time code secret, so an exact repeat
// can be told from a changed account. Notes are left out: items that differ only in notes share a
// fingerprint. The password is used as written, with case and spaces kept.
SecretText import_fingerprint(const FullVaultItem& item) {
  SecretText fingerprint(item_category_name(item.summary.category));
  fingerprint.push_back('|');
  fingerprint.append(import_identity_key(item).view());
  fingerprint.push_back('|');
  fingerprint.append(item.secret.password.view());
  fingerprint.push_back('|');
  if (item.secret.totpSecret) fingerprint.append(item.secret.totpSecret->view());
  return fingerprint;
}

// Keeps the order of the summaries but drops items that cannot be read, so the result may be
// shorter and must not be paired with the summaries by index.
std::vector<FullVaultItem> collect_full_items(std::span<const VaultItemSummary> summaries,
                                              VaultEngine& engine) {
  std::vector<FullVaultItem> items;
  items.reserve(summaries.size());
  for (const VaultItemSummary& summary : summaries) {
    auto item = get_item_with_secret(engine, summary.id);
    if (item) items.push_back(std::move(*item));
  }
  return items;
}

// Every incoming item ends up as exactly one of inserted, updated or skipped, so these three
// counts add up to totalProcessed. An error ends the run at once, and batches saved before it are
// not undone here. sourceFileShredded is only passed through to the report.
Expected<SmartImportReport, VaultError> smart_import_into_vault(ByteView bytes, VaultEngine& engine,
                                                                bool sourceFileShredded,
                                                                std::size_t batch_size) {
  auto parsed = parse_import_file(bytes);
  if (!parsed) return unexpected(VaultError::sqlite(std::move(parsed.error())));
  std::vector<FullVaultItem> incoming = std::move(*parsed);

  SmartImportReport report;
  report.totalProcessed = incoming.size();
  // Classification has to come before any fingerprint is taken, because the category is part of
  // it.
  for (FullVaultItem& item : incoming) item = classify_import_candidate(std::move(item));

  KORVALA_TRY(snapshot_summaries, list_summaries(engine, false));
  // Every id of the open partition, trashed items too: an insert must not land on one.
  std::unordered_set<Uuid, UuidHash> ids_in_use;
  {
    KORVALA_TRY(every_summary, list_summaries(engine, true));
    ids_in_use.reserve(every_summary.size() + incoming.size());
    for (const VaultItemSummary& summary : every_summary) ids_in_use.insert(summary.id);
  }

  ImportRun run(engine, batch_size);
  std::unordered_set<Digest, DigestHash> fingerprints;
  std::unordered_map<Digest, std::size_t, DigestHash> identities;
  // Both digests are taken before the item is moved into the run. When two vault items share an
  // identity, the one listed last becomes the merge target.
  for (FullVaultItem& item : collect_full_items(snapshot_summaries, engine)) {
    fingerprints.insert(digest_of(import_fingerprint(item)));
    const Digest identity = digest_of(import_identity_key(item));
    identities.insert_or_assign(identity, run.hold(std::move(item)));
  }

  std::array<std::uint64_t, item_category_count> category_counts{};
  // Called once for each insert or update, so an account updated by two rows counts twice. Saves
  // that only add a link are not counted.
  const auto count_saved = [&](const VaultItemSummary& summary) {
    ++category_counts[static_cast<std::size_t>(summary.category)];
    if (summary.requiresStepUpAuth) ++report.stepUpProtectedCount;
  };

  for (FullVaultItem& item : incoming) {
    const Digest fingerprint = digest_of(import_fingerprint(item));
    if (fingerprints.contains(fingerprint)) {
      ++report.skippedDuplicateCount;
      continue;
    }
    const Digest identity = digest_of(import_identity_key(item));
    if (const auto mapped = identities.find(identity); mapped != identities.end()) {
      // The merge works on a copy, so the held item stays as it was when nothing changes.
      FullVaultItem merged = run.held(mapped->second);
      if (!merge_into(merged, item)) {
        ++report.skippedDuplicateCount;
        continue;
      }
      merged.summary = normalize_item_titles(std::move(merged.summary), merged.secret);
      // The earlier fingerprint stays in the set beside the new one. If the vault holds password
      // p1 and the file brings p2 and then p1 for an otherwise equal item, p2 is merged and the p1
      // row is skipped as a duplicate.
      fingerprints.insert(digest_of(import_fingerprint(merged)));
      count_saved(merged.summary);
      ++report.updatedExistingCount;
      const std::size_t slot = mapped->second;
      run.held(slot) = std::move(merged);
      KORVALA_TRY_VOID(run.queue_save(slot));
      continue;
    }
    item.summary = normalize_item_titles(std::move(item.summary), item.secret);
    // A backup item whose id names an item of this partition that it did not match (the
    // user changed it since) would overwrite the newer item: it comes in beside it.
    while (ids_in_use.contains(item.summary.id)) {
      KORVALA_TRY(fresh_id, new_uuid_v4());
      item.summary.id = fresh_id;
    }
    // Registering the id also covers repeats within the file: a second unmatched item with the
    // same id gets a fresh one.
    ids_in_use.insert(item.summary.id);
    fingerprints.insert(fingerprint);
    count_saved(item.summary);
    ++report.insertedNewCount;
    const std::size_t slot = run.hold(std::move(item));
    // From here on a later row for the same account merges into this item, even while it is still
    // queued.
    identities.insert_or_assign(identity, slot);
    KORVALA_TRY_VOID(run.queue_save(slot));
  }
  // The last, partly filled batch must be stored before the vault is listed again, or its items
  // would be missing from the linking pass.
  KORVALA_TRY_VOID(run.flush());

  // Auto-linking over the vault as it stands now. Items this run holds unchanged since
  // (same summary, so same revision) are not read again.
  KORVALA_TRY(listed, list_summaries(engine, false));
  std::unordered_map<Uuid, std::size_t, UuidHash> held_by_id;
  held_by_id.reserve(run.held_count());
  for (std::size_t slot = 0; slot < run.held_count(); ++slot) {
    held_by_id.insert_or_assign(run.held(slot).summary.id, slot);
  }
  const auto full_item_of = [&](const VaultItemSummary& summary) -> std::optional<FullVaultItem> {
    if (const auto found = held_by_id.find(summary.id); found != held_by_id.end()) {
      const FullVaultItem& held = run.held(found->second);
      if (held.summary == summary) return held;
    }
    auto read = get_item_with_secret(engine, summary.id);
    if (!read) return std::nullopt;
    return std::move(*read);
  };

  // Maps a trimmed, lowered mail address to the item that holds it. If several items share an
  // address, the last one listed is the link target.
  std::unordered_map<std::string, Uuid> mail_accounts;
  for (const VaultItemSummary& summary : listed) {
    if (summary.category != ItemCategory::Login && summary.category != ItemCategory::SocialMedia) {
      continue;
    }
    if (!contains_mail_provider(summary.title)) continue;
    auto item = full_item_of(summary);
    if (!item) continue;
    const SecretText address = trimmed_lower(details_primary_text(item->secret).view());
    if (address.view().find('@') == std::string_view::npos) continue;
    mail_accounts.insert_or_assign(std::string(address.view()), summary.id);
  }

  // A copy, because saves queued in the loop below may flush and insert into the run's own set.
  const std::unordered_set<Uuid, UuidHash> touched = run.touched();
  for (const VaultItemSummary& summary : listed) {
    if (!touched.contains(summary.id)) continue;
    auto item = full_item_of(summary);
    if (!item) continue;
    const SecretText address = trimmed_lower(details_primary_text(item->secret).view());
    const auto mail = mail_accounts.find(std::string(address.view()));
    // A mail account is not linked to itself, though its own address is in the map.
    if (mail == mail_accounts.end() || mail->second == summary.id) continue;
    const Uuid target = mail->second;
    // Any existing link to the same target is enough, whatever its relation, so importing again
    // does not add a second one.
    const bool linked =
        std::any_of(summary.links.begin(), summary.links.end(),
                    [&](const AccountDependencyLink& link) { return link.targetItemID == target; });
    if (linked) continue;
    KORVALA_TRY(link_id, new_uuid_v4());
    item->summary.links.push_back(AccountDependencyLink{
        link_id, target, DependencyRelation::RegisteredEmail, std::string(auto_link_note)});
    // The item goes into a new slot, since it may have been read afresh from the vault and not
    // come from the run.
    KORVALA_TRY_VOID(run.queue_save(run.hold(std::move(*item))));
    ++report.autoLinkedDependenciesCount;
  }
  KORVALA_TRY_VOID(run.flush());

  for (std::size_t i = 0; i < item_category_count; ++i) {
    if (category_counts[i] == 0) continue;
    report.categoryBreakdown.push_back(
        CategoryCountItem{static_cast<ItemCategory>(i), category_counts[i]});
  }
  // The stable sort keeps categories with equal counts in enum order: counts 2, 5, 2 for
  // categories 0, 1, 2 come out as 1, 0, 2.
  std::stable_sort(
      report.categoryBreakdown.begin(), report.categoryBreakdown.end(),
      [](const CategoryCountItem& a, const CategoryCountItem& b) { return a.count > b.count; });
  report.sourceFileShredded = sourceFileShredded;
  return report;
}

}  // namespace korvala
