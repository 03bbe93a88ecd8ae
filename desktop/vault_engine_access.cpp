// Session operations of the vault engine on a shared handle.
#include "vault_engine_access.h"

namespace korvala::desktop {

VaultEngineHandle new_vault_engine_handle(const std::filesystem::path& vault_path) {
  return korvala::new_vault_engine(vault_path);
}

void lock_vault_engine(const VaultEngineHandle& engine) {
  if (engine) korvala::lock_vault(*engine);
}

bool vault_engine_is_unlocked(const VaultEngineHandle& engine) {
  return engine && korvala::is_vault_unlocked(*engine);
}

}  // namespace korvala::desktop
