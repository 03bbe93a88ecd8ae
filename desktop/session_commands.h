// The session and preference commands, and the CLI bridge switch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_handle.h"
#include "cli_bridge_launch.h"
#include "dispatcher.h"
#include "session_bootstrap.h"
#include "session_state.h"

namespace korvala::desktop {

SessionBootstrapDto get_session_bootstrap(AppSessionState& state);
void clear_selected_keyfile(AppSessionState& state);
void lock_vault_cmd(AppHandle& app, AppSessionState& state);
SessionBootstrapDto update_preferences_cmd(AppHandle& app, CliBridgeStarter& bridge,
                                           const std::shared_ptr<AppSessionState>& state,
                                           std::string locale, std::uint64_t auto_lock_minutes,
                                           bool screen_shield_enabled, bool ipc_bridge_enabled);

// On: starts one bridge thread through `bridge` unless a run flag is already stored. Off:
// takes the run flag out and sets it false; nothing waits for the thread.
void set_ipc_bridge_enabled(CliBridgeStarter& bridge, const std::shared_ptr<AppSessionState>& state,
                            bool enabled);

// The dispatcher's wrappers: read the arguments, run the command, write the answer.
CommandResult get_session_bootstrap_entry(const CommandArgs& args, CommandContext& context);
CommandResult clear_selected_keyfile_entry(const CommandArgs& args, CommandContext& context);
CommandResult lock_vault_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult update_preferences_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
