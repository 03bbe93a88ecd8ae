// Attaching, saving out and removing files of an item; the dialogs are the modal form,
// since these commands run on the main thread.
#include "attachment_commands.h"

#include <span>

#include "item_commands.h"
#include "korvala/common/atomic_file.h"
#include "korvala/common/bounded_file_read.h"
#include "korvala/json/writer.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

namespace {

constexpr std::string_view kTooLargeText = "Attachment exceeds 32 MB safety limit.";
constexpr std::string_view kReadFailurePrefix = "Failed to read attachment: ";

Unexpected<std::string> vault_failure(const VaultError& error) {
  return unexpected(vault_error_to_string(error));
}

}  // namespace

std::string attachment_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) return "attachment.bin";
  return name;
}

Expected<SecureBytes, std::string> read_attachment_source(const std::filesystem::path& path) {
  auto content = read_whole_secret_file(path, attachment_size_limit);
  if (content) return std::move(content).value();
  if (content.error().kind == FileReadError::Kind::TooLarge) {
    return unexpected(std::string(kTooLargeText));
  }
  return unexpected(std::string(kReadFailurePrefix) + content.error().message);
}

Expected<std::optional<VaultAttachmentMeta>, std::string> add_item_attachment_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, std::string_view item_id) {
  touch_activity(state);
  KORVALA_TRY(id, read_item_id(item_id));
  // No filter, no title, no start folder.
  const std::optional<std::filesystem::path> chosen = dialogs.choose_file_modal({});
  if (!chosen) return std::optional<VaultAttachmentMeta>();
  KORVALA_TRY(content, read_attachment_source(*chosen));
  VaultEngineHandle engine = current_vault_engine(state);
  auto meta =
      put_attachment(*engine, id, attachment_file_name(*chosen), std::string(kAttachmentMimeType),
                     ByteView(content.data(), content.size()));
  if (!meta) return vault_failure(meta.error());
  return std::optional<VaultAttachmentMeta>(std::move(meta).value());
}

Expected<bool, std::string> save_item_attachment_dialog(AppSessionState& state,
                                                        FileDialogProvider& dialogs,
                                                        std::string_view item_id,
                                                        std::string_view attachment_id,
                                                        std::string_view suggested_name) {
  touch_activity(state);
  KORVALA_TRY(item, read_item_id(item_id));
  KORVALA_TRY(attachment, read_item_id(attachment_id));
  VaultEngineHandle engine = current_vault_engine(state);
  auto content = read_attachment(*engine, item, attachment);
  if (!content) return vault_failure(content.error());

  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Save;
  request.default_file_name = std::string(suggested_name);
  const std::optional<std::filesystem::path> chosen = dialogs.choose_file_modal(request);
  if (!chosen) return false;
  // A whole new file renamed over the old one: a failed write leaves the old file as it was.
  KORVALA_TRY_VOID(write_file_atomically(
      *chosen, std::span<const std::uint8_t>(content->data(), content->size()),
      NewFileMode::Ordinary));
  return true;
}

Expected<void, std::string> remove_item_attachment_cmd(AppSessionState& state,
                                                       std::string_view item_id,
                                                       std::string_view attachment_id) {
  touch_activity(state);
  KORVALA_TRY(item, read_item_id(item_id));
  KORVALA_TRY(attachment, read_item_id(attachment_id));
  VaultEngineHandle engine = current_vault_engine(state);
  auto removed = remove_attachment(*engine, item, attachment);
  if (!removed) return vault_failure(removed.error());
  return {};
}

// --- Dispatcher wrappers --------------------------------------------------------------------

CommandResult add_item_attachment_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(meta,
              add_item_attachment_dialog(*context.state, context.services.file_dialogs, item_id));
  SecretText json;
  json::Writer writer(json);
  if (meta) {
    serialize_attachment_meta(*meta, writer);
  } else {
    writer.null();
  }
  return json;
}

CommandResult save_item_attachment_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(attachment_id, args.text("attachmentId"));
  KORVALA_TRY(suggested_name, args.text("suggestedName"));
  KORVALA_TRY(written, save_item_attachment_dialog(*context.state, context.services.file_dialogs,
                                                   item_id, attachment_id, suggested_name));
  return SecretText(written ? "true" : "false");
}

CommandResult remove_item_attachment_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(attachment_id, args.text("attachmentId"));
  KORVALA_TRY_VOID(remove_item_attachment_cmd(*context.state, item_id, attachment_id));
  return SecretText("null");
}

}  // namespace korvala::desktop
