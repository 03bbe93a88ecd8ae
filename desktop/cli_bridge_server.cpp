// The program's CLI bridge starter: the server thread over the session state.
#include "cli_bridge_server.h"

#include <system_error>
#include <thread>

#include "korvala/platform/ipc.h"
#include "session_state.h"

namespace korvala::desktop {

bool CliBridgeServer::start(std::shared_ptr<std::atomic<bool>> run_flag,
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

std::shared_ptr<platform::BridgeVault> bridge_vault_of(VaultEngineHandle engine) {
  return platform::engine_bridge_vault(std::move(engine));
}

}  // namespace korvala::desktop
