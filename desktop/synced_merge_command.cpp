// The merge command over the core's merge of a synced copy.
#include "synced_merge_command.h"

#include "korvala/tools/synced_merge.h"

namespace korvala::desktop {

// An open dialog limited to krvault files supplies the path, the current engine merges that file,
// and the dispatcher entry turns the outcome into JSON text.
FileDialogRequest synced_vault_dialog_request() {
  FileDialogRequest request;
  request.filter_name = "Korvala Synced Vault (.krvault)";
  request.filter_extensions = {"krvault"};
  return request;
}

Expected<std::optional<std::uint64_t>, std::string> merge_synced_vault_dialog(
    AppSessionState& state, FileDialogProvider& dialogs) {
  touch_activity(state);
  const std::optional<std::filesystem::path> chosen =
      dialogs.choose_file_modal(synced_vault_dialog_request());
  if (!chosen) return std::optional<std::uint64_t>();
  // Fetched after the dialog closes, so the merge runs on the engine that is current then, not on
  // one from before the choice.
  VaultEngineHandle engine = current_vault_engine(state);
  auto merged = merge_synced_vault(*engine, *chosen);
  if (!merged) return unexpected(vault_error_to_string(merged.error()));
  return std::optional<std::uint64_t>(*merged);
}

CommandResult merge_synced_vault_dialog_entry(const CommandArgs&, CommandContext& context) {
  KORVALA_TRY(merged, merge_synced_vault_dialog(*context.state, context.services.file_dialogs));
  // Cancelling gives null, which the page can tell from "0", a merge that saved nothing.
  if (!merged) return SecretText("null");
  return SecretText(std::to_string(*merged));
}

}  // namespace korvala::desktop
