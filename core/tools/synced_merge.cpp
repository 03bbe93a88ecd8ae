// The merge of a synced copy: read everything first, then save the winners and copy the
// attachments they bring.
#include "korvala/tools/synced_merge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "korvala/vault/attachments.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_store.h"

namespace korvala {

namespace {

// Locks the other file's engine however the merge ends.
class LockOnExit {
 public:
  explicit LockOnExit(VaultEngine& engine) : engine_(engine) {}
  LockOnExit(const LockOnExit&) = delete;
  LockOnExit& operator=(const LockOnExit&) = delete;
  ~LockOnExit() { lock_vault(engine_); }

 private:
  VaultEngine& engine_;
};

struct IncomingWinner {
  FullVaultItem incoming;
  // The attachments the incoming item brings: all of them for an item absent here, else
  // those the local item does not list.
  std::vector<VaultAttachmentMeta> attachments_to_copy;
};

bool lists_attachment(const std::vector<VaultAttachmentMeta>& list, const Uuid& id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const VaultAttachmentMeta& meta) { return meta.id == id; });
}

// The incoming secret keeps the replaced local password at the front of its history.
Expected<void, VaultError> note_replaced_password(VaultItemSecret& incoming,
                                                  const VaultItemSecret& local) {
  if (local.password.empty() || local.password.view() == incoming.password.view()) return {};
  auto id = new_uuid_v4();
  if (!id) return unexpected(VaultError(id.error()));
  PasswordHistoryEntry entry;
  entry.id = *id;
  entry.previousPassword = SecretText(local.password.view());
  entry.changedAt = now_unix_millis();
  entry.reason = SecretText(password_history_reason_sync_merge);
  incoming.passwordHistory.insert(incoming.passwordHistory.begin(), std::move(entry));
  return {};
}

void copy_attachments(VaultEngine& local, VaultEngine& other, const Uuid& incoming_id,
                      const Uuid& stored_id, const std::vector<VaultAttachmentMeta>& attachments) {
  for (const VaultAttachmentMeta& meta : attachments) {
    auto content = read_attachment(other, incoming_id, meta.id);
    if (!content) continue;
    (void)put_attachment(local, stored_id, meta.fileName, meta.mimeType,
                         ByteView(content->data(), content->size()));
  }
}

}  // namespace

bool incoming_item_wins(const VaultItemSummary& incoming, const VaultItemSummary& local) noexcept {
  if (incoming.revision != local.revision) return incoming.revision > local.revision;
  return std::round(incoming.updatedAt) > std::round(local.updatedAt);
}

Expected<std::uint64_t, VaultError> merge_synced_vault(VaultEngine& local,
                                                       const std::filesystem::path& other_path) {
  VaultEngineHandle other = new_read_only_vault_engine(other_path);
  LockOnExit lock_other(*other);
  {
    KORVALA_TRY(key, copy_master_key(local));
    auto opened = reopen_with_master_key(*other, key.bytes());
    unlock_and_wipe_secret(key);
    if (!opened) return unexpected(std::move(opened).error());
  }
  KORVALA_TRY(incoming_summaries, list_summaries(*other, true));

  std::vector<IncomingWinner> winners;
  for (VaultItemSummary& summary : incoming_summaries) {
    KORVALA_TRY(secret, get_item_secret(*other, summary.id));
    auto local_item = get_item_with_secret(local, summary.id);
    if (!local_item && local_item.error().kind != VaultError::Kind::ItemNotFound) {
      return unexpected(std::move(local_item).error());
    }
    IncomingWinner winner;
    if (!local_item) {
      winner.attachments_to_copy = std::exchange(summary.attachments, {});
    } else {
      if (!incoming_item_wins(summary, local_item->summary)) continue;
      for (VaultAttachmentMeta& meta : summary.attachments) {
        if (!lists_attachment(local_item->summary.attachments, meta.id)) {
          winner.attachments_to_copy.push_back(std::move(meta));
        }
      }
      summary.attachments = local_item->summary.attachments;
      KORVALA_TRY_VOID(note_replaced_password(secret, local_item->secret));
    }
    winner.incoming = FullVaultItem{std::move(summary), std::move(secret)};
    winners.push_back(std::move(winner));
  }

  std::uint64_t saved = 0;
  for (IncomingWinner& winner : winners) {
    const Uuid incoming_id = winner.incoming.summary.id;
    KORVALA_TRY(stored, save_vault_item(local, std::move(winner.incoming.summary),
                                        std::move(winner.incoming.secret)));
    // A fresh id when the incoming one names another partition's record: the copies go
    // where the item now lives.
    copy_attachments(local, *other, incoming_id, stored.id, winner.attachments_to_copy);
    ++saved;
  }
  return saved;
}

}  // namespace korvala
