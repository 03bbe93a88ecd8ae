// The audit command of the tool dialog: the open vault rated, with the breach check over
// the network only when the page asks for it.
#pragma once

#include <string>

#include "dispatcher.h"
#include "korvala/expected.h"
#include "korvala/tools/breach_lookup.h"
#include "korvala/tools/security_audit.h"
#include "session_state.h"

namespace korvala::desktop {

// Stamps the activity time first; the engine's text when the items cannot be listed
// ("Vault is currently locked"). `online` is asked only when `check_hibp_online` holds,
// one password at a time on the calling thread.
Expected<SecurityAuditReportDto, std::string> run_security_audit_cmd(AppSessionState& state,
                                                                     bool check_hibp_online,
                                                                     BreachLookup& online);

CommandResult run_security_audit_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
