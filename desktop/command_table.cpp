// The dispatcher's table: one row per command, in the dispatcher's order. Commands that
// are not built yet have no row, so their calls are answered "Command {name} not found".
#include "dispatcher.h"
#include "session_commands.h"

namespace korvala::desktop {

namespace {

constexpr CommandSpec kCommands[] = {
    {"get_session_bootstrap", RunsOn::Main, &get_session_bootstrap_entry},
    {"clear_selected_keyfile", RunsOn::Main, &clear_selected_keyfile_entry},
    {"lock_vault_cmd", RunsOn::Main, &lock_vault_cmd_entry},
    {"update_preferences_cmd", RunsOn::Main, &update_preferences_cmd_entry},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace korvala::desktop
