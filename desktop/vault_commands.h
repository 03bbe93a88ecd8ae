// The commands that choose, create and unlock the vault, which run on the blocking pool
// (dialogs, Argon2id, SQLite), and the quick-unlock switch, which runs on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "file_dialogs.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "session_bootstrap.h"
#include "session_state.h"

namespace korvala::desktop {

// Locks the current engine, then puts `engine` in its place: a session on another
// engine always starts with the previous one closed. Only the swap holds the state's
// engine lock.
void replace_engine(AppSessionState& state, VaultEngineHandle engine);

// The two choice dialogs: one filter each; a save dialog with a default name when the
// flag is true, an open dialog otherwise.
FileDialogRequest vault_file_dialog_request(bool create_new);
FileDialogRequest keyfile_dialog_request(bool generate_new);

// The blocking bodies of the two dialogs: the chosen path, or nothing when cancelled.
std::optional<std::filesystem::path> pick_vault_file_blocking(FileDialogProvider& dialogs,
                                                              bool create_new);
std::optional<std::filesystem::path> pick_keyfile_blocking(FileDialogProvider& dialogs,
                                                           bool generate_new);

// What follows a chosen vault file: the current engine is locked and replaced by a
// closed one for the path, which the preferences remember. Returns the path as text.
std::string adopt_chosen_vault_file(AppSessionState& state, const std::filesystem::path& path);
// What follows a chosen keyfile: with `generate_new`, 64 random bytes become the file's
// whole content (written atomically, user-only); then the preferences remember it.
// Returns the path as text, or "CSPRNG random generation failed" / the system's message.
Expected<std::string, std::string> adopt_chosen_keyfile(AppSessionState& state,
                                                        const std::filesystem::path& path,
                                                        bool generate_new);

struct CreateVaultArguments {
  std::string vault_path;
  SecretText master_password;
  std::optional<std::string> keyfile_path;
  std::optional<SecretText> decoy_password;
};

Expected<SessionBootstrapDto, std::string> create_new_vault_blocking(
    const std::shared_ptr<AppSessionState>& state, const CreateVaultArguments& arguments);
Expected<SessionBootstrapDto, std::string> unlock_vault_blocking(
    const std::shared_ptr<AppSessionState>& state, const std::string& vault_path,
    const SecretText& master_password, const std::optional<std::string>& keyfile_path);
Expected<SessionBootstrapDto, std::string> unlock_with_windows_hello_blocking(
    const std::shared_ptr<AppSessionState>& state, const std::string& vault_path);

// Enrols the preferences' vault in quick unlock (true when its token now exists), or
// removes its token (false).
Expected<bool, std::string> toggle_windows_hello_cmd(AppSessionState& state, bool enable);

// The dispatcher's wrappers. The asynchronous ones run whole on a pool thread: they read
// their arguments, run the blocking body and its follow-up, and hand back the answer.
CommandResult pick_vault_file_dialog_entry(const CommandArgs& args, CommandContext& context);
CommandResult pick_keyfile_dialog_entry(const CommandArgs& args, CommandContext& context);
CommandResult create_new_vault_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult unlock_vault_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult unlock_with_windows_hello_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult toggle_windows_hello_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
