// The plaintext backup export: every item of the open partition as CSV or as the
// program's own JSON, after the master password has been typed again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/expected.h"
#include "session_state.h"

namespace korvala::desktop {

// Exactly "csv" selects the CSV dialog; any other format the JSON one.
FileDialogRequest backup_export_dialog_request(std::string_view format);

// Stamps the activity time; the password (with the selected keyfile) is checked before
// anything is listed or any dialog shown. Items whose secret cannot be read are left out.
// The file is written whole and owner-only from its first byte, so a failed write keeps
// an earlier file and the plaintext is never readable by others. Nothing (null) when the
// dialog is cancelled; else the path as text.
Expected<std::optional<std::string>, std::string> export_vault_backup_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view format,
    std::string_view master_password);

CommandResult export_vault_backup_dialog_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
