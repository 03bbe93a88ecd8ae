// The handover card command over the core's card builder.
#include "handover_card_command.h"

#include "item_commands.h"
#include "korvala/common/atomic_file.h"
#include "korvala/json/writer.h"
#include "korvala/tools/handover_card.h"
#include "korvala/vault/item_store.h"
#include "path_text.h"

namespace korvala::desktop {

FileDialogRequest handover_card_dialog_request() {
  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Save;
  request.filter_name = "Encrypted Offline HTML Card";
  request.filter_extensions = {"html"};
  request.default_file_name = "Korvala-Handover-Card.html";
  return request;
}

Expected<std::optional<SavedHandoverDto>, std::string> export_handover_html_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view recipient_title,
    const std::vector<std::string>& item_ids, std::optional<std::string_view> custom_pin) {
  touch_activity(state);
  VaultEngineHandle engine = current_vault_engine(state);
  std::vector<FullVaultItem> items;
  items.reserve(item_ids.size());
  for (const std::string& text : item_ids) {
    KORVALA_TRY(id, read_item_id(text));
    auto item = get_item_with_secret(*engine, id);
    if (!item) return unexpected(vault_error_to_string(item.error()));
    items.push_back(std::move(item).value());
  }
  KORVALA_TRY(card, build_handover_card(recipient_title, items, custom_pin));

  const std::optional<std::filesystem::path> chosen =
      dialogs.choose_file_modal(handover_card_dialog_request());
  if (!chosen) return std::optional<SavedHandoverDto>();
  KORVALA_TRY_VOID(write_file_atomically(*chosen, card.page));
  return std::optional<SavedHandoverDto>(
      SavedHandoverDto{path_to_text(*chosen), std::move(card.pin)});
}

SecretText serialize_saved_handover(const SavedHandoverDto& saved) {
  SecretText json;
  json::Writer writer(json);
  writer.begin_object();
  writer.key("savedPath");
  writer.string(saved.savedPath);
  writer.key("unlockPin");
  writer.string(saved.unlockPin.view());
  writer.end_object();
  return json;
}

CommandResult export_handover_html_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(recipient_title, args.text("recipientTitle"));
  KORVALA_TRY(item_ids, args.required<std::vector<std::string>>("itemIds"));
  KORVALA_TRY(custom_pin, args.optional<SecretText>("customPin"));
  std::optional<std::string_view> pin;
  if (custom_pin) pin = custom_pin->view();
  KORVALA_TRY(saved, export_handover_html_dialog(*context.state, context.services.file_dialogs,
                                                 recipient_title, item_ids, pin));
  if (!saved) return SecretText("null");
  return serialize_saved_handover(*saved);
}

}  // namespace korvala::desktop
