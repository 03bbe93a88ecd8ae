// The CLI bridge served from the session: the platform's server thread, answering from
// the session's current vault engine.
#pragma once

#include <memory>

#include "cli_bridge_launch.h"
#include "korvala/platform/ipc_vault_handler.h"
#include "vault_engine_access.h"

namespace korvala::desktop {

// The program's bridge starter: a detached thread that runs the platform's server with
// the caller check on and a handler over the session state.
class CliBridgeServer : public CliBridgeStarter {
 public:
  bool start(std::shared_ptr<std::atomic<bool>> run_flag,
             std::shared_ptr<AppSessionState> state) override;
};

// The bridge's read-only view of one engine handle; null for no engine.
std::shared_ptr<platform::BridgeVault> bridge_vault_of(VaultEngineHandle engine);

}  // namespace korvala::desktop
