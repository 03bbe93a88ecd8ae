// Terminals on Linux: the Debian alternative x-terminal-emulator, else xterm. Both take
// "-e" followed by a program and its arguments, run as by execvp.
#include "korvala/platform/launchers.h"

namespace korvala::platform {

std::vector<std::string> terminal_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"-e", "/bin/sh", "-c", std::string(kTerminalScript), "korvala"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Expected<void, std::string> launch_in_terminal(const std::vector<std::string>& arguments,
                                               const std::vector<EnvironmentPair>& environment) {
  ChildProgram child;
  child.arguments = terminal_arguments(arguments);
  for (const EnvironmentPair& pair : environment)
    child.environment.push_back({pair.name, SecretText(pair.value.view())});
  child.program = "x-terminal-emulator";
  if (start_detached_program(child)) return {};
  child.program = "xterm";
  auto started = start_detached_program(child);
  if (started) return {};
  return unexpected(std::string(kTerminalLaunchFailedText) + started.error());
}
}  // namespace korvala::platform
