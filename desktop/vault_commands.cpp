// Choosing the vault file and keyfile, creating a vault, unlocking it by password or by
// quick unlock, and the rule that ties failed unlocks to the quick-unlock token.
#include "vault_commands.h"

#include "korvala/common/atomic_file.h"
#include "korvala/common/user_only_folders.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/json/codec.h"
#include "korvala/platform/hardware_vault.h"
#include "korvala/platform/win_security.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/vault_engine.h"
#include "path_text.h"
#include "preferences.h"

namespace korvala::desktop {

namespace {

constexpr std::size_t kMinimumMasterPasswordLength = 8;
constexpr std::size_t kGeneratedKeyfileSize = 64;
// From this many failed password unlocks in a row on, each failure removes the token.
constexpr std::uint32_t kFailuresBeforeTokenRemoval = 2;

std::filesystem::path trimmed_path(std::string_view text) {
  return path_from_text(unicode::trim_white_space(text));
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || unicode::trim_white_space(*text).empty();
}

// The engine for `path`: the current one when its path names the same components (so
// "/a//b" is "/a/b"), else a new closed one in place of the current one.
VaultEngineHandle engine_for_path(AppSessionState& state, const std::filesystem::path& path) {
  VaultEngineHandle current = current_vault_engine(state);
  if (current && current->path() == path) return current;
  VaultEngineHandle fresh = new_vault_engine_handle(path);
  replace_engine(state, fresh);
  return fresh;
}

// One filter; a save dialog with a default name, or an open dialog.
FileDialogRequest file_choice_request(bool save, const char* filter_name, const char* extension,
                                      const char* default_file_name) {
  FileDialogRequest request;
  request.filter_name = filter_name;
  request.filter_extensions = {extension};
  if (save) {
    request.mode = FileDialogRequest::Mode::Save;
    request.default_file_name = default_file_name;
  }
  return request;
}

void reset_failed_unlocks(AppSessionState& state) {
  std::lock_guard lock(state.failed_unlock_attempts_mutex);
  state.failed_unlock_attempts = 0;
}

// Remembers the vault and, when given one that is not blank, the keyfile as typed.
void remember_vault_and_keyfile(AppSessionState& state, const std::filesystem::path& vault_path,
                                const std::optional<std::string>& keyfile_path) {
  change_preferences(state, [&](AppPreferences& preferences) {
    preferences.vaultPath = path_to_text(vault_path);
    preferences.keyfilePath = is_blank(keyfile_path) ? std::nullopt : keyfile_path;
  });
}

CommandResult path_answer(const std::optional<std::string>& text) {
  if (!text) return std::string("null");
  std::string json;
  json::write_json(*text, json);
  return json;
}

CommandResult bootstrap_answer(Expected<SessionBootstrapDto, std::string> result) {
  if (!result) return unexpected(std::move(result).error());
  return serialize_session_bootstrap(*result);
}

}  // namespace

void replace_engine(AppSessionState& state, VaultEngineHandle engine) {
  lock_vault_engine(current_vault_engine(state));
  VaultEngineHandle previous;
  {
    std::lock_guard lock(state.vault_engine_mutex);
    previous = std::exchange(state.vault_engine, std::move(engine));
  }
  // The old handle goes outside the lock: dropping the last one locks that engine.
  previous.reset();
}

// --- Choosing files -------------------------------------------------------------------------

FileDialogRequest vault_file_dialog_request(bool create_new) {
  return file_choice_request(create_new, "Korvala Vault (.krvault)", "krvault", "Personal.krvault");
}

FileDialogRequest keyfile_dialog_request(bool generate_new) {
  return file_choice_request(generate_new, "Korvala Keyfile (.krkey)", "krkey", "Personal.krkey");
}

std::optional<std::filesystem::path> pick_vault_file_blocking(FileDialogProvider& dialogs,
                                                              bool create_new) {
  return dialogs.choose_file(vault_file_dialog_request(create_new));
}

std::optional<std::filesystem::path> pick_keyfile_blocking(FileDialogProvider& dialogs,
                                                           bool generate_new) {
  return dialogs.choose_file(keyfile_dialog_request(generate_new));
}

std::string adopt_chosen_vault_file(AppSessionState& state, const std::filesystem::path& path) {
  const std::string text = path_to_text(path);
  // Always, also for the engine's own path: choosing a file means starting locked.
  replace_engine(state, new_vault_engine_handle(path));
  change_preferences(state, [&](AppPreferences& preferences) { preferences.vaultPath = text; });
  return text;
}

Expected<std::string, std::string> adopt_chosen_keyfile(AppSessionState& state,
                                                        const std::filesystem::path& path,
                                                        bool generate_new) {
  if (generate_new) {
    auto bytes = random_bytes(kGeneratedKeyfileSize);
    if (!bytes) return unexpected(crypto_error_display(bytes.error()));
    // Key material: written whole under a user-only temporary name, then renamed over.
    auto written = write_file_atomically(path, std::span<const std::uint8_t>(*bytes));
    wipe_byte_vector(*bytes);
    if (!written) return unexpected(std::move(written).error());
    (void)platform::restrict_file_to_current_user(path);
  }
  const std::string text = path_to_text(path);
  change_preferences(state, [&](AppPreferences& preferences) { preferences.keyfilePath = text; });
  return text;
}

// --- Creating -------------------------------------------------------------------------------

Expected<SessionBootstrapDto, std::string> create_new_vault_blocking(
    const std::shared_ptr<AppSessionState>& state, const CreateVaultArguments& arguments) {
  if (unicode::count_code_points(arguments.master_password.view()) < kMinimumMasterPasswordLength) {
    return unexpected(std::string("Master Password must be at least 8 characters."));
  }
  KORVALA_TRY(keyfile, read_optional_keyfile(arguments.keyfile_path));
  std::optional<std::string_view> decoy;
  if (arguments.decoy_password) {
    std::string_view trimmed = unicode::trim_white_space(arguments.decoy_password->view());
    if (!trimmed.empty()) decoy = trimmed;
  }
  const std::filesystem::path vault_path = trimmed_path(arguments.vault_path);
  // The default place is the program's own folder, which stays user-only; a folder the
  // user chose elsewhere is made as the engine makes it. A decoy the engine will refuse
  // touches nothing on disk.
  const bool decoy_refused = decoy && *decoy == arguments.master_password.view();
  if (const auto folder = vault_path.parent_path();
      !decoy_refused && !folder.empty() && is_inside_program_data_folder(folder)) {
    auto made = make_user_only_directories(folder);
    if (!made) return unexpected(vault_error_to_string(VaultError::io(std::move(made).error())));
  }

  // The engine checks the decoy before touching the disk, then builds the file beside the
  // path and renames it over only when complete: a failure leaves an existing vault as it
  // was.
  auto created =
      create_vault(vault_path, arguments.master_password.view(), keyfile_view(keyfile), decoy);
  if (!created) return unexpected(vault_error_to_string(created.error()));
  (void)platform::restrict_file_to_current_user(vault_path);

  replace_engine(*state, std::move(created).value());
  reset_failed_unlocks(*state);
  remember_vault_and_keyfile(*state, vault_path, arguments.keyfile_path);
  return build_session_bootstrap(*state);
}

// --- Unlocking ------------------------------------------------------------------------------

Expected<SessionBootstrapDto, std::string> unlock_vault_blocking(
    const std::shared_ptr<AppSessionState>& state, const std::string& vault_path_text,
    const SecretText& master_password, const std::optional<std::string>& keyfile_path) {
  const std::filesystem::path vault_path = trimmed_path(vault_path_text);
  // A keyfile that cannot be read is no unlock attempt: it is not counted.
  KORVALA_TRY(keyfile, read_optional_keyfile(keyfile_path));
  VaultEngineHandle engine = engine_for_path(*state, vault_path);

  auto outcome = [&] {
    UnlockInProgress unlocking;
    return unlock_with_password(*engine, master_password.view(), keyfile_view(keyfile));
  }();
  if (!outcome) {
    std::lock_guard lock(state->failed_unlock_attempts_mutex);
    if (state->failed_unlock_attempts < UINT32_MAX) ++state->failed_unlock_attempts;
    if (state->failed_unlock_attempts > kFailuresBeforeTokenRemoval) {
      platform::remove_hardware_token(vault_path);
    }
    return unexpected(vault_error_to_string(outcome.error()));
  }

  reset_failed_unlocks(*state);
  // Whoever was made to open the decoy must not be able to open the real vault next.
  if (outcome->is_decoy_partition) platform::remove_hardware_token(vault_path);
  (void)platform::restrict_file_to_current_user(vault_path);
  remember_vault_and_keyfile(*state, vault_path, keyfile_path);
  return build_session_bootstrap(*state);
}

Expected<SessionBootstrapDto, std::string> unlock_with_windows_hello_blocking(
    const std::shared_ptr<AppSessionState>& state, const std::string& vault_path_text) {
  const std::filesystem::path vault_path = trimmed_path(vault_path_text);
  KORVALA_TRY(master_key, platform::unlock_with_windows_hello(vault_path));
  VaultEngineHandle engine = engine_for_path(*state, vault_path);
  auto outcome = [&] {
    UnlockInProgress unlocking;
    return reopen_with_master_key(*engine, master_key.bytes());
  }();
  unlock_and_wipe_secret(master_key);
  if (!outcome) {
    // A token whose key no longer opens this vault (an earlier vault at the same path,
    // say) is of no use any more.
    platform::remove_hardware_token(vault_path);
    return unexpected(vault_error_to_string(outcome.error()));
  }
  reset_failed_unlocks(*state);
  return build_session_bootstrap(*state);
}

Expected<bool, std::string> toggle_windows_hello_cmd(AppSessionState& state, bool enable) {
  touch_activity(state);
  std::filesystem::path vault_path;
  {
    std::lock_guard lock(state.preferences_mutex);
    vault_path = path_from_text(state.preferences.vaultPath);
  }
  if (!enable) {
    platform::remove_hardware_token(vault_path);
    return false;
  }
  VaultEngineHandle engine = current_vault_engine(state);
  // Locked, or the decoy partition open: "Vault is currently locked", nothing written.
  auto master_key = copy_master_key(*engine);
  if (!master_key) return unexpected(vault_error_to_string(master_key.error()));
  auto enrolled = platform::enroll_hardware_token(vault_path, *master_key);
  unlock_and_wipe_secret(*master_key);
  return enrolled;
}

// --- Dispatcher wrappers --------------------------------------------------------------------

CommandResult pick_vault_file_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(create_new, args.boolean("createNew"));
  std::optional<std::filesystem::path> chosen =
      pick_vault_file_blocking(context.services.file_dialogs, create_new);
  if (!chosen) return path_answer(std::nullopt);
  return path_answer(adopt_chosen_vault_file(*context.state, *chosen));
}

CommandResult pick_keyfile_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(generate_new, args.boolean("generateNew"));
  std::optional<std::filesystem::path> chosen =
      pick_keyfile_blocking(context.services.file_dialogs, generate_new);
  if (!chosen) return path_answer(std::nullopt);
  KORVALA_TRY(text, adopt_chosen_keyfile(*context.state, *chosen, generate_new));
  return path_answer(text);
}

CommandResult create_new_vault_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(vault_path, args.text("vaultPath"));
  KORVALA_TRY(master_password, args.secret_text("masterPassword"));
  KORVALA_TRY(keyfile_path, args.optional<std::string>("keyfilePath"));
  KORVALA_TRY(decoy_password, args.optional<SecretText>("decoyPassword"));
  const CreateVaultArguments arguments{std::move(vault_path), std::move(master_password),
                                       std::move(keyfile_path), std::move(decoy_password)};
  return bootstrap_answer(create_new_vault_blocking(context.state, arguments));
}

CommandResult unlock_vault_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(vault_path, args.text("vaultPath"));
  KORVALA_TRY(master_password, args.secret_text("masterPassword"));
  KORVALA_TRY(keyfile_path, args.optional<std::string>("keyfilePath"));
  return bootstrap_answer(
      unlock_vault_blocking(context.state, vault_path, master_password, keyfile_path));
}

CommandResult unlock_with_windows_hello_cmd_entry(const CommandArgs& args,
                                                  CommandContext& context) {
  KORVALA_TRY(vault_path, args.text("vaultPath"));
  return bootstrap_answer(unlock_with_windows_hello_blocking(context.state, vault_path));
}

CommandResult toggle_windows_hello_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(enable, args.boolean("enable"));
  KORVALA_TRY(enrolled, toggle_windows_hello_cmd(*context.state, enable));
  return std::string(enrolled ? "true" : "false");
}

}  // namespace korvala::desktop
