// The desktop's names for the vault engine's session operations on a shared handle.
#pragma once

#include <filesystem>
#include <memory>

#include "korvala/vault/vault_engine.h"

namespace korvala::desktop {

using korvala::VaultEngine;
using korvala::VaultEngineHandle;

// A locked engine for the path; opens and creates no file.
VaultEngineHandle new_vault_engine_handle(const std::filesystem::path& vault_path);
// Wipes the keys, drops the summaries and closes the database; a null handle is a no-op.
void lock_vault_engine(const VaultEngineHandle& engine);
// False for a null handle, and false at once while an unlock is in progress.
bool vault_engine_is_unlocked(const VaultEngineHandle& engine);

// Held on the pool for the whole of an unlock, which keeps its engine's lock through the
// Argon2id derivations. An unlock begins by locking its engine, so while one runs the
// answer is "locked" anyway; giving it without waiting keeps the main thread answering.
class UnlockInProgress {
 public:
  UnlockInProgress();
  ~UnlockInProgress();
  UnlockInProgress(const UnlockInProgress&) = delete;
  UnlockInProgress& operator=(const UnlockInProgress&) = delete;
};

}  // namespace korvala::desktop
