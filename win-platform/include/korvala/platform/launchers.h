// A command in a terminal window of its own, and the XML escaping of a network profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"
#include "korvala/platform/child_process.h"

namespace korvala::platform {

inline constexpr std::string_view kTerminalLaunchFailedText =
    "Could not launch Windows Terminal or PowerShell: ";

// What the terminal runs: the command with each argument whole, then its exit status and
// a wait for Enter, so the window stays readable. No interactive shell is left behind
// that would keep the environment's password for later commands.
inline constexpr std::string_view kTerminalScript =
    "\"$@\"; status=$?; printf '\\n[exit status %s] Press Enter to close.' \"$status\"; "
    "read -r _";

// The argv after the terminal's name: "-e" /bin/sh -c SCRIPT korvala arguments..., so the
// terminal execs one program with many arguments and never a shell of its own.
std::vector<std::string> terminal_arguments(const std::vector<std::string>& arguments);

// `x-terminal-emulator`, else `xterm`, detached, with the pairs added to the environment.
// Both failing: kTerminalLaunchFailedText + the system's message of the last.
Expected<void, std::string> launch_in_terminal(const std::vector<std::string>& arguments,
                                               const std::vector<EnvironmentPair>& environment);

// "&" first, then "<", ">", the double quote and "'"; nothing else changes.
std::string xml_escape(std::string_view text);
SecretText xml_escape_secret(std::string_view text);

}  // namespace korvala::platform
