// The editor's attachment commands: attach a chosen file to an item, save an attached
// file out through a save dialog, and remove an attachment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_summary.h"
#include "session_state.h"

namespace korvala::desktop {

// Every attachment is stored under this type, whatever the file holds.
inline constexpr std::string_view kAttachmentMimeType = "application/octet-stream";

// The file's last name component when it is valid UTF-8, else "attachment.bin".
std::string attachment_file_name(const std::filesystem::path& path);

// At most 32 MiB from a regular file: "Attachment exceeds 32 MB safety limit." past the
// limit, "Failed to read attachment: " + the system's message when it cannot be read.
// The limit is checked while reading, so a huge file or a device never fills memory.
Expected<SecureBytes, std::string> read_attachment_source(const std::filesystem::path& path);

// Null (nothing) when the open dialog is cancelled; the file is read before the vault
// is asked, so a locked vault answers only after the dialog.
Expected<std::optional<VaultAttachmentMeta>, std::string> add_item_attachment_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view item_id);

// Reads the attachment before any dialog; false when the save dialog is cancelled. The
// chosen file is replaced whole (a failed write keeps the old one), with the ordinary
// permissions the folder's umask gives.
Expected<bool, std::string> save_item_attachment_dialog(AppSessionState& state,
                                                        FileDialogProvider& dialogs,
                                                        std::string_view item_id,
                                                        std::string_view attachment_id,
                                                        std::string_view suggested_name);

// Chunks and the item's rewritten record in one transaction.
Expected<void, std::string> remove_item_attachment_cmd(AppSessionState& state,
                                                       std::string_view item_id,
                                                       std::string_view attachment_id);

CommandResult add_item_attachment_dialog_entry(const CommandArgs& args, CommandContext& context);
CommandResult save_item_attachment_dialog_entry(const CommandArgs& args, CommandContext& context);
CommandResult remove_item_attachment_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
