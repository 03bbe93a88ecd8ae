// The dispatcher's argument error texts.
#include "command_args.h"

namespace korvala::desktop {

// Builds the two refusal texts of the argument readers: required can return either, while optional
// returns only the second, since it takes a missing key as absent.
std::string CommandArgs::missing_key_text(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid_args_text(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(why);
}

}  // namespace korvala::desktop
