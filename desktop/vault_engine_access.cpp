// Session operations of the vault engine as the desktop calls them.
#include "vault_engine_access.h"

namespace korvala::desktop {

VaultEngineHandle new_vault_engine_handle(const std::filesystem::path& vault_path) {
  return std::make_shared<VaultEngine>(VaultEngine{vault_path, false});
}

void lock_vault_engine(const VaultEngineHandle& engine) {
  if (engine) engine->unlocked = false;
}

bool vault_engine_is_unlocked(const VaultEngineHandle& engine) {
  return engine && engine->unlocked;
}

}  // namespace korvala::desktop
