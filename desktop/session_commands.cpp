// Session snapshot, keyfile reset, lock and preference change; the CLI bridge switch.
#include "session_commands.h"

#include "shell_setup.h"

namespace korvala::desktop {

// Carries out the session commands in two layers: plain functions act on the shared state, and the
// entry wrappers unpack arguments and turn results into JSON text. A preference change is stored
// first, then applied to the window and the bridge, and finally answered with a fresh snapshot.
// The bridge is steered through a run flag shared between the state and its thread.
SessionBootstrapDto get_session_bootstrap(AppSessionState& state) {
  return build_session_bootstrap(state);
}

void clear_selected_keyfile(AppSessionState& state) {
  change_preferences(state, [](AppPreferences& preferences) { preferences.keyfilePath.reset(); });
}

void lock_vault_cmd(AppHandle& app, AppSessionState& state) { lock_vault_session(app, state); }

SessionBootstrapDto update_preferences_cmd(AppHandle& app, CliBridgeStarter& bridge,
                                           const std::shared_ptr<AppSessionState>& state,
                                           std::string locale, std::uint64_t auto_lock_minutes,
                                           bool screen_shield_enabled, bool ipc_bridge_enabled) {
  touch_activity(*state);
  change_preferences(*state, [&](AppPreferences& preferences) {
    preferences.locale = std::move(locale);
    preferences.autoLockMinutes = auto_lock_minutes;
    preferences.screenShieldEnabled = screen_shield_enabled;
    preferences.ipcBridgeEnabled = ipc_bridge_enabled;
  });
  apply_screen_shield(app.native_window(kMainWindow), screen_shield_enabled);
  set_ipc_bridge_enabled(bridge, state, ipc_bridge_enabled);
  return build_session_bootstrap(*state);
}

void set_ipc_bridge_enabled(CliBridgeStarter& bridge, const std::shared_ptr<AppSessionState>& state,
                            bool enabled) {
  std::lock_guard lock(state->ipc_bridge_run_flag_mutex);
  if (enabled) {
    if (state->ipc_bridge_run_flag) return;
    auto run_flag = std::make_shared<std::atomic<bool>>(true);
    state->ipc_bridge_run_flag = run_flag;
    // A thread that cannot be started leaves the flag stored: the bridge counts as on.
    (void)bridge.start(run_flag, state);
    return;
  }
  std::shared_ptr<std::atomic<bool>> previous = std::move(state->ipc_bridge_run_flag);
  state->ipc_bridge_run_flag.reset();
  if (previous) previous->store(false);
}

CommandResult get_session_bootstrap_entry(const CommandArgs&, CommandContext& context) {
  return serialize_session_bootstrap(get_session_bootstrap(*context.state));
}

CommandResult clear_selected_keyfile_entry(const CommandArgs&, CommandContext& context) {
  clear_selected_keyfile(*context.state);
  // The command has no value to give back, so its answer is the JSON text for null.
  return std::string("null");
}

CommandResult lock_vault_cmd_entry(const CommandArgs&, CommandContext& context) {
  lock_vault_cmd(context.app, *context.state);
  return std::string("null");
}

CommandResult update_preferences_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(locale, args.text("locale"));
  KORVALA_TRY(minutes, args.unsigned_integer("autoLockMinutes"));
  KORVALA_TRY(shield, args.boolean("screenShieldEnabled"));
  KORVALA_TRY(bridge, args.boolean("ipcBridgeEnabled"));
  return serialize_session_bootstrap(
      update_preferences_cmd(context.app, context.services.cli_bridge, context.state,
                             std::move(locale), minutes, shield, bridge));
}

}  // namespace korvala::desktop
