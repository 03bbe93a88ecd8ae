// The generator command behind the editor's dice and the generator dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "korvala/expected.h"

namespace korvala::desktop {

// The credential and its rating as JSON, or the random source's failure text. Touches no
// session state and does not count as activity.
CommandResult generate_credential_cmd(std::string_view mode, std::uint64_t length,
                                      bool include_symbols, bool include_digits,
                                      bool include_uppercase);

CommandResult generate_credential_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
