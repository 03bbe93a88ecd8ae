// The dispatcher's table: one row per command, in the dispatcher's order. Commands that
// are not built yet have no row, so their calls are answered "Command {name} not found".
#include "assist_commands.h"
#include "attachment_commands.h"
#include "auto_type_commands.h"
#include "backup_export_command.h"
#include "decoy_password_command.h"
#include "dispatcher.h"
#include "generator_command.h"
#include "handover_card_command.h"
#include "import_commands.h"
#include "item_commands.h"
#include "item_list_command.h"
#include "login_commands.h"
#include "security_audit_command.h"
#include "session_commands.h"
#include "shamir_recovery_commands.h"
#include "synced_merge_command.h"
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
    {"get_full_vault_item", RunsOn::Main, &get_full_vault_item_entry},
    {"save_vault_item_cmd", RunsOn::Main, &save_vault_item_cmd_entry},
    {"trash_vault_item_cmd", RunsOn::Main, &trash_vault_item_cmd_entry},
    {"restore_vault_item_cmd", RunsOn::Main, &restore_vault_item_cmd_entry},
    {"delete_vault_item_permanently_cmd", RunsOn::Main, &delete_vault_item_permanently_cmd_entry},
    {"add_item_attachment_dialog", RunsOn::Main, &add_item_attachment_dialog_entry},
    {"save_item_attachment_dialog", RunsOn::Main, &save_item_attachment_dialog_entry},
    {"remove_item_attachment_cmd", RunsOn::Main, &remove_item_attachment_cmd_entry},
    {"copy_concealed_cmd", RunsOn::Main, &copy_concealed_cmd_entry},
    {"perform_direct_auto_type_cmd", RunsOn::Main, &perform_direct_auto_type_cmd_entry},
    {"trigger_one_click_login_cmd", RunsOn::Main, &trigger_one_click_login_cmd_entry},
    {"move_assist_window_by", RunsOn::Main, &move_assist_window_by_entry},
    {"get_active_login_assist_cmd", RunsOn::Main, &get_active_login_assist_cmd_entry},
    {"close_login_assist_cmd", RunsOn::Main, &close_login_assist_cmd_entry},
    {"generate_credential_cmd", RunsOn::Main, &generate_credential_cmd_entry},
    {"run_security_audit_cmd", RunsOn::Main, &run_security_audit_cmd_entry},
    {"export_handover_html_dialog", RunsOn::Main, &export_handover_html_dialog_entry},
    {"generate_shamir_kit_cmd", RunsOn::Main, &generate_shamir_kit_cmd_entry},
    {"save_shamir_html_dialog", RunsOn::Main, &save_shamir_html_dialog_entry},
    {"recover_vault_with_shamir_cmd", RunsOn::Main, &recover_vault_with_shamir_cmd_entry},
    {"configure_decoy_password_cmd", RunsOn::Main, &configure_decoy_password_cmd_entry},
    {"start_one_click_import_radar_cmd", RunsOn::Main, &start_one_click_import_radar_cmd_entry},
    {"manual_smart_import_dialog", RunsOn::Main, &manual_smart_import_dialog_entry},
    {"export_vault_backup_dialog", RunsOn::Main, &export_vault_backup_dialog_entry},
    {"merge_synced_vault_dialog", RunsOn::Main, &merge_synced_vault_dialog_entry},
    {"update_preferences_cmd", RunsOn::Main, &update_preferences_cmd_entry},
    {"open_external_website_cmd", RunsOn::Main, &open_external_website_cmd_entry},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace korvala::desktop
