// Setting or replacing the decoy password of the open vault.
#pragma once

#include <string>
#include <string_view>

#include "dispatcher.h"
#include "korvala/expected.h"
#include "session_state.h"

namespace korvala::desktop {

// Stamps the activity time; the selected keyfile is read first (its error wins over an
// empty decoy). The engine then checks the typed primary password and writes the other
// slot and a new, empty partition under its one lock. No trimming, no length rule.
Expected<void, std::string> configure_decoy_password_cmd(AppSessionState& state,
                                                         std::string_view decoy_password,
                                                         std::string_view current_primary_password);

CommandResult configure_decoy_password_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
