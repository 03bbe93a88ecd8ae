// The dispatcher's table: one row per command, in the dispatcher's order. Commands that
// are not built yet have no row, so their calls are answered "Command {name} not found".
#include "dispatcher.h"
#include "generator_command.h"
#include "item_list_command.h"
#include "session_commands.h"
#include "vault_commands.h"

namespace korvala::desktop {

namespace {

constexpr CommandSpec kCommands[] = {
    {"get_session_bootstrap", RunsOn::Main, &get_session_bootstrap_entry},
    {"pick_vault_file_dialog", RunsOn::Task, &pick_vault_file_dialog_entry},
    {"pick_keyfile_dialog", RunsOn::Task, &pick_keyfile_dialog_entry},
    {"clear_selected_keyfile", RunsOn::Main, &clear_selected_keyfile_entry},
    {"create_new_vault_cmd", RunsOn::Task, &create_new_vault_cmd_entry},
    {"unlock_vault_cmd", RunsOn::Task, &unlock_vault_cmd_entry},
    {"unlock_with_windows_hello_cmd", RunsOn::Task, &unlock_with_windows_hello_cmd_entry},
    {"toggle_windows_hello_cmd", RunsOn::Main, &toggle_windows_hello_cmd_entry},
    {"lock_vault_cmd", RunsOn::Main, &lock_vault_cmd_entry},
    {"list_vault_items", RunsOn::Main, &list_vault_items_entry},
    {"generate_credential_cmd", RunsOn::Main, &generate_credential_cmd_entry},
    {"update_preferences_cmd", RunsOn::Main, &update_preferences_cmd_entry},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace korvala::desktop
