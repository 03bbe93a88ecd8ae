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
// False for a null handle.
bool vault_engine_is_unlocked(const VaultEngineHandle& engine);

}  // namespace korvala::desktop
