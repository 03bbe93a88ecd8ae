// The decoy password command over the engine's slot write.
#include "decoy_password_command.h"

#include "korvala/vault/vault_engine.h"

namespace korvala::desktop {

Expected<void, std::string> configure_decoy_password_cmd(
    AppSessionState& state, std::string_view decoy_password,
    std::string_view current_primary_password) {
  touch_activity(state);
  std::optional<std::string> keyfile_path;
  {
    std::lock_guard lock(state.preferences_mutex);
    keyfile_path = state.preferences.keyfilePath;
  }
  KORVALA_TRY(keyfile, read_optional_keyfile(keyfile_path));
  VaultEngineHandle engine = current_vault_engine(state);
  std::optional<ByteView> keyfile_bytes;
  if (keyfile) keyfile_bytes = ByteView(keyfile->data(), keyfile->size());
  auto written =
      set_decoy_password(*engine, decoy_password, current_primary_password, keyfile_bytes);
  if (!written) return unexpected(vault_error_to_string(written.error()));
  return {};
}

CommandResult configure_decoy_password_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(decoy_password, args.secret_text("decoyPassword"));
  KORVALA_TRY(current_primary_password, args.secret_text("currentPrimaryPassword"));
  KORVALA_TRY_VOID(configure_decoy_password_cmd(*context.state, decoy_password.view(),
                                                current_primary_password.view()));
  return SecretText("null");
}

}  // namespace korvala::desktop
