// Registers the CLI bridge starter: a detached thread that runs the platform's server
// with the caller check on and a handler over the session state.
#include "cli_bridge_server.h"

#include <system_error>
#include <thread>

#include "cli_bridge_launch.h"
#include "korvala/platform/ipc.h"
#include "session_state.h"

namespace korvala::desktop {

namespace {

class EngineBridgeVault : public platform::BridgeVault {
 public:
  explicit EngineBridgeVault(VaultEngineHandle engine) : engine_(std::move(engine)) {}
  bool is_unlocked() override { return vault_engine_is_unlocked(engine_); }
  std::filesystem::path vault_path() override { return engine_->path(); }
  // The engine's item services are not reachable through this handle yet: the listing
  // is empty and no item opens, which the bridge answers as no match.
  std::optional<std::vector<VaultItemSummary>> list_summaries() override { return std::nullopt; }
  std::optional<FullVaultItem> get_item_with_secret(const Uuid&) override { return std::nullopt; }
  std::optional<VaultItemSecret> get_item_secret(const Uuid&) override { return std::nullopt; }

 private:
  VaultEngineHandle engine_;
};

bool start_server_thread(std::shared_ptr<std::atomic<bool>> run_flag,
                         std::shared_ptr<AppSessionState> state) {
  auto handler = std::make_shared<platform::VaultBridgeHandler>(
      [state] { return bridge_vault_of(current_vault_engine(*state)); }, &now_unix_secs);
  try {
    std::thread(platform::run_cli_bridge_server, std::move(run_flag), true, std::move(handler))
        .detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<platform::BridgeVault> bridge_vault_of(VaultEngineHandle engine) {
  if (!engine) return nullptr;
  return std::make_shared<EngineBridgeVault>(std::move(engine));
}

void register_cli_bridge_server() { set_cli_bridge_starter(&start_server_thread); }

}  // namespace korvala::desktop
