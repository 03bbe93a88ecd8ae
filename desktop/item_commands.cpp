// Opening, saving, trashing, restoring and deleting items over the current engine.
#include "item_commands.h"

#include <vector>

#include "korvala/crypto/locked_secret.h"
#include "korvala/json/writer.h"
#include "korvala/platform/hardware_vault.h"
#include "korvala/tools/item_titles.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_error.h"
#include "path_text.h"

namespace korvala::desktop {

namespace {

Unexpected<std::string> vault_failure(const VaultError& error) {
  return unexpected(vault_error_to_string(error));
}

// The second check guards the display only: the key the gesture releases is not needed
// (the vault is open already) and is wiped at once.
Expected<void, std::string> verify_step_up_gesture(AppSessionState& state) {
  std::filesystem::path vault_path;
  {
    std::lock_guard lock(state.preferences_mutex);
    vault_path = path_from_text(state.preferences.vaultPath);
  }
  if (!platform::has_hardware_token(vault_path)) return {};
  auto master_key = platform::unlock_with_windows_hello(vault_path);
  if (!master_key) return unexpected(std::move(master_key).error());
  unlock_and_wipe_secret(*master_key);
  return {};
}

Expected<void, std::string> set_trashed_mark(AppSessionState& state, std::string_view item_id,
                                             bool trashed) {
  touch_activity(state);
  KORVALA_TRY(id, read_item_id(item_id));
  VaultEngineHandle engine = current_vault_engine(state);
  auto item = get_item_with_secret(*engine, id);
  if (!item) return vault_failure(item.error());
  item->summary.isTrashed = trashed;
  auto saved = save_vault_item(*engine, std::move(item->summary), std::move(item->secret));
  if (!saved) return vault_failure(saved.error());
  return {};
}

CommandResult null_answer(Expected<void, std::string> result) {
  if (!result) return unexpected(std::move(result).error());
  return SecretText("null");
}

}  // namespace

Expected<Uuid, std::string> read_item_id(std::string_view text) {
  std::optional<Uuid> id = parse_uuid_text(text);
  if (!id) return unexpected(std::string(invalid_uuid_text_message));
  return *id;
}

SecretText serialize_full_item_detail(const FullItemDetailDto& detail) {
  SecretText text;
  json::Writer writer(text);
  writer.begin_object();
  writer.key("summary");
  serialize_vault_item_summary(detail.summary, writer);
  writer.key("secret");
  serialize_vault_item_secret(detail.secret, writer);
  writer.key("totp");
  if (detail.totp) {
    write_totp_snapshot(writer, *detail.totp);
  } else {
    writer.null();
  }
  writer.key("smartLogin");
  if (detail.smartLogin) {
    write_smart_login_action(writer, *detail.smartLogin);
  } else {
    writer.null();
  }
  writer.key("dependencyReport");
  if (detail.dependencyReport) {
    serialize_dependency_report(*detail.dependencyReport, writer);
  } else {
    writer.null();
  }
  writer.key("passwordStrength");
  write_password_strength(writer, detail.passwordStrength);
  writer.end_object();
  return text;
}

Expected<FullItemDetailDto, std::string> get_full_vault_item(AppSessionState& state,
                                                             std::string_view item_id,
                                                             bool verify_step_up) {
  touch_activity(state);
  KORVALA_TRY(id, read_item_id(item_id));
  VaultEngineHandle engine = current_vault_engine(state);
  auto item = get_item_with_secret(*engine, id);
  if (!item) return vault_failure(item.error());
  if (verify_step_up && item->summary.requiresStepUpAuth) {
    KORVALA_TRY_VOID(verify_step_up_gesture(state));
  }

  FullItemDetailDto detail;
  detail.summary = std::move(item->summary);
  detail.secret = std::move(item->secret);
  if (detail.secret.totpSecret) {
    detail.totp = totp_now(detail.secret.totpSecret->view(), now_unix_secs());
  }
  detail.smartLogin = build_smart_login_action(detail.summary, detail.secret);
  // The report counts only items outside the trash; a failed listing gives no dependants.
  auto active = list_summaries(*engine, /*include_trashed=*/false);
  const std::vector<VaultItemSummary> none;
  detail.dependencyReport = build_dependency_report(id, active ? *active : none);
  detail.passwordStrength = rate_password_strength(detail.secret.password.view());
  return detail;
}

Expected<VaultItemSummary, std::string> save_vault_item_cmd(AppSessionState& state,
                                                            VaultItemSummary summary,
                                                            VaultItemSecret secret) {
  touch_activity(state);
  VaultItemSummary normalized = normalize_item_titles(std::move(summary), secret);
  VaultEngineHandle engine = current_vault_engine(state);
  auto saved = save_vault_item(*engine, std::move(normalized), std::move(secret));
  if (!saved) return vault_failure(saved.error());
  return std::move(saved).value();
}

Expected<void, std::string> trash_vault_item_cmd(AppSessionState& state, std::string_view item_id) {
  return set_trashed_mark(state, item_id, true);
}

Expected<void, std::string> restore_vault_item_cmd(AppSessionState& state,
                                                   std::string_view item_id) {
  return set_trashed_mark(state, item_id, false);
}

Expected<void, std::string> delete_vault_item_permanently_cmd(AppSessionState& state,
                                                              std::string_view item_id) {
  touch_activity(state);
  KORVALA_TRY(id, read_item_id(item_id));
  VaultEngineHandle engine = current_vault_engine(state);
  auto deleted = delete_item_permanently(*engine, id);
  if (!deleted) return vault_failure(deleted.error());
  return {};
}

// --- Dispatcher wrappers --------------------------------------------------------------------

CommandResult get_full_vault_item_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(verify_step_up, args.boolean("verifyStepUp"));
  KORVALA_TRY(detail, get_full_vault_item(*context.state, item_id, verify_step_up));
  return serialize_full_item_detail(detail);
}

CommandResult save_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(summary, args.required<VaultItemSummary>("summary"));
  KORVALA_TRY(secret, args.required<VaultItemSecret>("secret"));
  KORVALA_TRY(saved, save_vault_item_cmd(*context.state, std::move(summary), std::move(secret)));
  return SecretText(vault_item_summary_json(saved));
}

CommandResult trash_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  return null_answer(trash_vault_item_cmd(*context.state, item_id));
}

CommandResult restore_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  return null_answer(restore_vault_item_cmd(*context.state, item_id));
}

CommandResult delete_vault_item_permanently_cmd_entry(const CommandArgs& args,
                                                      CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  return null_answer(delete_vault_item_permanently_cmd(*context.state, item_id));
}

}  // namespace korvala::desktop
