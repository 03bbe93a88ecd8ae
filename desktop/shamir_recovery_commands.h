// The recovery kit commands: the kit made from the open vault's master key, its page
// saved and shown in the browser, and the vault reopened from two certificates.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/shamir/shamir.h"
#include "session_bootstrap.h"
#include "session_state.h"

namespace korvala::desktop {

using ShamirKitResponseDto = ShamirKit;

// Stamps the activity time; the typed password (with the selected keyfile) must open the
// slot that is open now, and the open partition must be the primary one.
Expected<ShamirKitResponseDto, std::string> generate_shamir_kit_cmd(
    AppSessionState& state, std::string_view master_password);

// Compact JSON {"shareTokens": [three texts], "printableHtml"}.
SecretText serialize_shamir_kit_response(const ShamirKitResponseDto& kit);

FileDialogRequest shamir_kit_dialog_request();

// "file://" and the absolute path with every byte but the unreserved ones and "/"
// percent-encoded, so "#", "?", "%" and spaces in a folder name reach the browser as the
// file's own name.
std::string file_url_for_path(const std::filesystem::path& path);

// Asks the system to show a URL in the default browser; what it says back is ignored.
using UrlOpener = std::function<void(const std::string& url)>;
// The program's opener: the default browser, not private, with no browser chosen.
void open_url_in_default_browser(const std::string& url);

// The page holds all three certificates, which together are the master key: it is written
// whole and owner-only. Then its file URL goes to `open_url`. Nothing (null) when the
// dialog is cancelled; else the path as the dialog gave it.
Expected<std::optional<std::string>, std::string> save_shamir_html_dialog(
    FileDialogProvider& dialogs, std::string_view printable_html, const UrlOpener& open_url);

// Reopens the vault at `vault_path` from two share tokens and rewrites the slot of the
// partition they open for the new password and the selected keyfile, then makes that
// engine the session's. After a failure the session keeps its engine and the file is
// unchanged. The activity time is stamped on success only.
Expected<SessionBootstrapDto, std::string> recover_vault_with_shamir_cmd(
    AppSessionState& state, std::string_view vault_path, std::string_view share_one,
    std::string_view share_two, std::string_view new_master_password);

CommandResult generate_shamir_kit_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult save_shamir_html_dialog_entry(const CommandArgs& args, CommandContext& context);
CommandResult recover_vault_with_shamir_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
