// The item commands of the detail pane and the editor: open an item with what is shown
// beside it, save it, move it to the trash and back, and delete it for good.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/tools/password_strength.h"
#include "korvala/tools/smart_login.h"
#include "korvala/tools/totp.h"
#include "korvala/vault/dependency_report.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"
#include "session_state.h"

namespace korvala::desktop {

struct FullItemDetailDto {
  VaultItemSummary summary;
  VaultItemSecret secret;
  std::optional<TOTPSnapshot> totp;
  std::optional<SmartLoginAction> smartLogin;
  std::optional<DependencyReport> dependencyReport;  // none for a trashed item
  PasswordStrengthAssessment passwordStrength;
};

// All six keys in order, absent ones as null; compact, in wiping memory.
SecretText serialize_full_item_detail(const FullItemDetailDto& detail);

// An id text as the commands read it, or the UUID reader's one fixed message.
Expected<Uuid, std::string> read_item_id(std::string_view text);

// Stamps the activity time first. With `verify_step_up` and an item that asks for the
// second check, the quick-unlock gesture must succeed when the vault has a token.
Expected<FullItemDetailDto, std::string> get_full_vault_item(AppSessionState& state,
                                                             std::string_view item_id,
                                                             bool verify_step_up);

// Derives the titles, then saves; the stored summary may carry a fresh id.
Expected<VaultItemSummary, std::string> save_vault_item_cmd(AppSessionState& state,
                                                            VaultItemSummary summary,
                                                            VaultItemSecret secret);

// Saves the item with its trashed mark set, even when it already has that value.
Expected<void, std::string> trash_vault_item_cmd(AppSessionState& state, std::string_view item_id);
Expected<void, std::string> restore_vault_item_cmd(AppSessionState& state,
                                                   std::string_view item_id);
// Chunks and record in one transaction; links of other items naming it stay.
Expected<void, std::string> delete_vault_item_permanently_cmd(AppSessionState& state,
                                                              std::string_view item_id);

CommandResult get_full_vault_item_entry(const CommandArgs& args, CommandContext& context);
CommandResult save_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult trash_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult restore_vault_item_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult delete_vault_item_permanently_cmd_entry(const CommandArgs& args,
                                                      CommandContext& context);

}  // namespace korvala::desktop
