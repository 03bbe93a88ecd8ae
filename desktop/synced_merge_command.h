// Merging a synced copy of the vault file, chosen through an open dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/expected.h"
#include "session_state.h"

namespace korvala::desktop {

FileDialogRequest synced_vault_dialog_request();

// Stamps the activity time, then asks for the file; nothing (null) when cancelled. The
// count of items saved, or the engine's text. The chosen file is only read.
Expected<std::optional<std::uint64_t>, std::string> merge_synced_vault_dialog(
    AppSessionState& state, FileDialogProvider& dialogs);

CommandResult merge_synced_vault_dialog_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
