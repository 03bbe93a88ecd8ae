// The handover card command: chosen items sealed under a PIN into one page, saved through
// a dialog; the PIN goes back to the sender only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "session_state.h"

namespace korvala::desktop {

struct SavedHandoverDto {
  std::string savedPath;
  SecretText unlockPin;
};

FileDialogRequest handover_card_dialog_request();

// Stamps the activity time first; each id is read and its item fetched in turn (the first
// failure wins), then an empty list is refused. Nothing (null) when the save dialog is
// cancelled. The page is written whole, owner-only, over any earlier file.
Expected<std::optional<SavedHandoverDto>, std::string> export_handover_html_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view recipient_title,
    const std::vector<std::string>& item_ids, std::optional<std::string_view> custom_pin);

// Compact JSON {"savedPath", "unlockPin"}.
SecretText serialize_saved_handover(const SavedHandoverDto& saved);

CommandResult export_handover_html_dialog_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
