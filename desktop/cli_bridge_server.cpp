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
  return platform::engine_bridge_vault(std::move(engine));
}

void register_cli_bridge_server() { set_cli_bridge_starter(&start_server_thread); }

}  // namespace korvala::desktop
