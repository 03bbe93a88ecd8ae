// The desktop's door to the vault engine's session operations, so the rest of the
// program names one handle type and three calls.
#pragma once

#include <filesystem>
#include <memory>

#include "korvala/vault/vault_engine.h"

namespace korvala::desktop {

using VaultEngine = korvala::VaultEngine;
using VaultEngineHandle = korvala::VaultEngineHandle;

// A locked engine for the path; opens and creates no file.
VaultEngineHandle new_vault_engine_handle(const std::filesystem::path& vault_path);
// Wipes the keys and closes the database; the engine can be unlocked again.
void lock_vault_engine(const VaultEngineHandle& engine);
bool vault_engine_is_unlocked(const VaultEngineHandle& engine);

}  // namespace korvala::desktop
