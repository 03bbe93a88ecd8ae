// The CLI bridge served from the session: the platform's server thread, answering from
// the session's current vault engine.
#pragma once

#include <memory>

#include "korvala/platform/ipc_vault_handler.h"
#include "vault_engine_access.h"

namespace korvala::desktop {

// Makes switching the bridge on start the server thread (see set_ipc_bridge_enabled).
void register_cli_bridge_server();

// The bridge's read-only view of one engine handle; null for no engine.
std::shared_ptr<platform::BridgeVault> bridge_vault_of(VaultEngineHandle engine);

}  // namespace korvala::desktop
