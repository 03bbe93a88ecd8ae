// The audit command over the current engine and the range service.
#include "security_audit_command.h"

#include "korvala/vault/item_summary.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

Expected<SecurityAuditReportDto, std::string> run_security_audit_cmd(AppSessionState& state,
                                                                     bool check_hibp_online,
                                                                     BreachLookup& online) {
  touch_activity(state);
  VaultEngineHandle engine = current_vault_engine(state);
  auto report =
      run_security_audit(*engine, now_unix_millis(), check_hibp_online ? &online : nullptr);
  if (!report) return unexpected(vault_error_to_string(report.error()));
  return std::move(report).value();
}

CommandResult run_security_audit_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(check_hibp_online, args.boolean("checkHibpOnline"));
  RangeServiceBreachLookup range_service;
  KORVALA_TRY(report, run_security_audit_cmd(*context.state, check_hibp_online, range_service));
  return serialize_security_audit_report(report);
}

}  // namespace korvala::desktop
