// The backup export command over the core's backup texts.
#include "backup_export_command.h"

#include <vector>

#include "korvala/common/atomic_file.h"
#include "korvala/json/codec.h"
#include "korvala/platform/win_security.h"
#include "korvala/tools/backup_export.h"
#include "korvala/vault/item_store.h"
#include "path_text.h"

namespace korvala::desktop {

namespace {

constexpr std::string_view kExportDeniedText =
    "Master Password verification failed. Plaintext export denied.";

}  // namespace

FileDialogRequest backup_export_dialog_request(std::string_view format) {
  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Save;
  if (format == "csv") {
    request.filter_name = "CSV Export (.csv)";
    request.filter_extensions = {"csv"};
    request.default_file_name = "Korvala-Export.csv";
  } else {
    request.filter_name = "Korvala Full JSON (.json)";
    request.filter_extensions = {"json"};
    request.default_file_name = "Korvala-Backup.json";
  }
  return request;
}

Expected<std::optional<std::string>, std::string> export_vault_backup_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view format,
    std::string_view master_password) {
  touch_activity(state);
  KORVALA_TRY(keyfile, read_preferences_keyfile(state));
  VaultEngineHandle engine = current_vault_engine(state);
  auto verified = verify_master_password(*engine, master_password, keyfile_view(keyfile));
  if (!verified) return unexpected(vault_error_to_string(verified.error()));
  if (!*verified) return unexpected(std::string(kExportDeniedText));

  auto summaries = list_summaries(*engine, false);
  if (!summaries) return unexpected(vault_error_to_string(summaries.error()));
  std::vector<FullVaultItem> items;
  items.reserve(summaries->size());
  for (const VaultItemSummary& summary : *summaries) {
    auto item = get_item_with_secret(*engine, summary.id);
    if (item) items.push_back(std::move(item).value());
  }

  const std::optional<std::filesystem::path> chosen =
      dialogs.choose_file_modal(backup_export_dialog_request(format));
  if (!chosen) return std::optional<std::string>();
  const SecretText text = vault_backup_text(format, items);
  KORVALA_TRY_VOID(write_file_atomically(*chosen, text.view()));
  (void)platform::restrict_file_to_current_user(*chosen);
  return std::optional<std::string>(path_to_text(*chosen));
}

CommandResult export_vault_backup_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(format, args.text("format"));
  KORVALA_TRY(master_password, args.secret_text("masterPassword"));
  KORVALA_TRY(saved, export_vault_backup_dialog(*context.state, context.services.file_dialogs,
                                                format, master_password.view()));
  if (!saved) return SecretText("null");
  std::string json;
  json::write_json(*saved, json);
  return SecretText(json);
}

}  // namespace korvala::desktop
