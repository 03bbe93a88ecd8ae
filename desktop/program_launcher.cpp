// The system's program launcher over the platform's starters.
#include "program_launcher.h"

#include "korvala/platform/launchers.h"

namespace korvala::desktop {

Expected<void, std::string> SystemProgramLauncher::open_url_in_browser(
    std::string_view url, std::optional<std::string_view> browser_id, bool private_window) {
  if (!detect_) return platform::open_url_in_browser(url, browser_id, private_window);
  return platform::open_url_in_browser(url, browser_id, private_window, detect_());
}

Expected<void, std::string> SystemProgramLauncher::launch_in_terminal(
    const std::vector<std::string>& arguments,
    const std::vector<platform::EnvironmentPair>& environment) {
  return platform::launch_in_terminal(arguments, environment);
}

bool SystemProgramLauncher::load_ssh_key(std::string_view key_text) {
  platform::ChildProgram child;
  child.program = "ssh-add";
  child.arguments = {"-t", "30", "-"};
  platform::WaitedRun run;
  run.input = key_text;
  run.time_limit = limits_.ssh_add;
  auto outcome = platform::run_and_wait(child, run);
  return outcome && !outcome->timed_out && outcome->exit_status == 0;
}

Expected<void, std::string> SystemProgramLauncher::join_wifi_network(
    const platform::WifiJoinRequest& request) {
  return platform::join_wifi_network(request, limits_.wifi);
}

}  // namespace korvala::desktop
