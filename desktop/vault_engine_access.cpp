// Session operations of the vault engine on a shared handle.
#include "vault_engine_access.h"

#include <mutex>

namespace korvala::desktop {

namespace {
// Taken before any engine's lock, never while holding one.
std::mutex unlock_gate;
}  // namespace

UnlockInProgress::UnlockInProgress() { unlock_gate.lock(); }
UnlockInProgress::~UnlockInProgress() { unlock_gate.unlock(); }

VaultEngineHandle new_vault_engine_handle(const std::filesystem::path& vault_path) {
  return korvala::new_vault_engine(vault_path);
}

void lock_vault_engine(const VaultEngineHandle& engine) {
  if (engine) korvala::lock_vault(*engine);
}

bool vault_engine_is_unlocked(const VaultEngineHandle& engine) {
  std::unique_lock gate(unlock_gate, std::try_to_lock);
  if (!gate.owns_lock()) return false;
  return engine && korvala::is_vault_unlocked(*engine);
}

}  // namespace korvala::desktop
