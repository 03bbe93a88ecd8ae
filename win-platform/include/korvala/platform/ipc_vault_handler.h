// What the CLI bridge serves from the unlocked vault: ping, a secret with its TOTP code,
// an API & .env item's variables and an SSH server's connection data. It only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "korvala/platform/ipc.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/vault_engine.h"

namespace korvala::platform {

// The bridge's read-only view of the current vault engine. The desktop program gives
// one per request (a clone of the session's engine handle); tests give a fake.
class BridgeVault {
 public:
  virtual ~BridgeVault() = default;
  virtual bool is_unlocked() = 0;
  virtual std::filesystem::path vault_path() = 0;
  // The open partition's summaries without trashed ones, in the engine's list order
  // (favourites first, then lower-cased title); none when the engine fails.
  virtual std::optional<std::vector<VaultItemSummary>> list_summaries() = 0;
  virtual std::optional<FullVaultItem> get_item_with_secret(const Uuid& id) = 0;
  virtual std::optional<VaultItemSecret> get_item_secret(const Uuid& id) = 0;

  // The first result of searching the listed summaries (of one category, when given) for
  // the query, most recent first among equal scores; none for no match. By default the
  // listing searched; a view may find the same item without copying every summary.
  virtual std::optional<VaultItemSummary> best_match(std::string_view query,
                                                     std::optional<ItemCategory> category);
  // The listed summaries of one category, in list order; none when the engine fails.
  virtual std::optional<std::vector<VaultItemSummary>> list_category(ItemCategory category);
};

// The position of the item that searching `candidates` (in list order) for the query
// ranks first, most recent first among equal scores; none for no match. Large inputs
// are scored in slices of `items_per_thread` on several threads, with the same result.
std::optional<std::size_t> best_match_index(std::span<const VaultItemSummary* const> candidates,
                                            std::string_view query,
                                            std::size_t items_per_thread = 2048);

// The view over one engine handle, through the engine's own services (each takes the
// engine's lock for its call); null for no engine.
std::shared_ptr<BridgeVault> engine_bridge_vault(VaultEngineHandle engine);

class VaultBridgeHandler : public IpcRequestHandler {
 public:
  // `current_vault` may give null (no engine: served as locked). `now_unix_secs` is the
  // clock of the TOTP codes.
  VaultBridgeHandler(std::function<std::shared_ptr<BridgeVault>()> current_vault,
                     std::function<std::uint64_t()> now_unix_secs);

  KorviIPCResponse handle(const KorviIPCRequest& request) override;

 private:
  std::function<std::shared_ptr<BridgeVault>()> current_vault_;
  std::function<std::uint64_t()> now_unix_secs_;
};

}  // namespace korvala::platform
