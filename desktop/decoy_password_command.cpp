// The decoy password command over the engine's slot write.
#include "decoy_password_command.h"

#include "korvala/vault/vault_engine.h"

namespace korvala::desktop {

Expected<void, std::string> configure_decoy_password_cmd(
    AppSessionState& state, std::string_view decoy_password,
    std::string_view current_primary_password) {
  touch_activity(state);
  KORVALA_TRY(keyfile, read_preferences_keyfile(state));
  VaultEngineHandle engine = current_vault_engine(state);
  auto written =
      set_decoy_password(*engine, decoy_password, current_primary_password, keyfile_view(keyfile));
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
