// The concealed copy and auto-type commands.
#include "auto_type_commands.h"

#include <optional>

#include "korvala/tools/totp.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

Expected<void, std::string> copy_concealed_cmd(AppSessionState& state,
                                               ConcealedClipboard& clipboard,
                                               std::string_view value, std::uint64_t ttl_seconds) {
  touch_activity(state);
  return clipboard.copy(value, ttl_seconds);
}

Expected<std::string, std::string> perform_direct_auto_type_cmd(
    AppSessionState& state, TargetWindows& windows, KeyboardInput& keyboard,
    std::string_view item_id, AutoTypeSequence sequence, bool press_enter) {
  touch_activity(state);
  const std::optional<Uuid> id = parse_uuid_text(item_id);
  if (!id) return unexpected(std::string(invalid_uuid_text_message));

  SecretText user;
  SecretText password;
  SecretText code;
  {
    VaultEngineHandle engine = current_vault_engine(state);
    auto item = get_item_with_secret(*engine, *id);
    if (!item) return unexpected(vault_error_to_string(item.error()));
    user = details_primary_text(item->secret);
    password = item->secret.password;
    // The code is taken now, before any window is touched.
    if (item->secret.totpSecret) {
      if (auto snapshot = totp_now(item->secret.totpSecret->view(), now_unix_secs())) {
        code = std::move(snapshot->code);
      }
    }
  }

  KORVALA_TRY(target, windows.last_target_window());
  if (!target) return unexpected(std::string(kNoTargetWindowText));
  if (!windows.is_window(target->hwnd)) return unexpected(std::string(kTargetWindowClosedText));
  const std::uint32_t own_pid = windows.own_process_id();
  const std::uint32_t target_pid = windows.window_process_id(target->hwnd);
  if (target_pid == 0 || target_pid == own_pid) return unexpected(std::string(kSelfTypingText));

  windows.set_foreground_window(target->hwnd);
  keyboard.pause(kActivationWait);
  const platform::NativeWindowHandle front = windows.foreground_window();
  const std::uint32_t front_pid = front == 0 ? 0 : windows.window_process_id(front);
  if (front_pid == own_pid || (front != target->hwnd && front_pid != target_pid)) {
    return unexpected(std::string(kFocusRefusedText));
  }

  if (sequence == AutoTypeSequence::TotpOnly && code.empty()) {
    return unexpected(std::string(kNoTotpCodeText));
  }
  KORVALA_TRY_VOID(run_auto_type_plan(
      plan_auto_type(sequence, press_enter, user.view(), password.view(), code.view()), keyboard));
  return std::string(kAutoTypeDoneText);
}

CommandResult copy_concealed_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(value, args.secret_text("value"));
  KORVALA_TRY(ttl, args.optional<std::uint64_t>("ttlSeconds"));
  KORVALA_TRY_VOID(copy_concealed_cmd(*context.state, context.services.clipboard, value.view(),
                                      ttl.value_or(kDefaultClipboardTtlSeconds)));
  return std::string("null");
}

CommandResult perform_direct_auto_type_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(sequence, args.required<AutoTypeSequence>("sequence"));
  KORVALA_TRY(press_enter, args.boolean("pressEnter"));
  KORVALA_TRY(status, perform_direct_auto_type_cmd(*context.state, context.services.target_windows,
                                                   context.services.keyboard, item_id, sequence,
                                                   press_enter));
  return json_text_result(status);
}

}  // namespace korvala::desktop
