// Starting other programs for the one-click logins, one of the platform services: the
// program hands in the system's, tests the same over fake programs on PATH with short
// time limits and their own browser list.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"
#include "korvala/platform/browsers.h"
#include "korvala/platform/child_process.h"
#include "korvala/platform/wifi_join.h"

namespace korvala::desktop {

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  virtual Expected<void, std::string> open_url_in_browser(
      std::string_view url, std::optional<std::string_view> browser_id, bool private_window) = 0;
  virtual Expected<void, std::string> launch_in_terminal(
      const std::vector<std::string>& arguments,
      const std::vector<platform::EnvironmentPair>& environment) = 0;
  // Hands a private key (LF line ends, final LF) to the SSH agent for 30 seconds; true
  // only when ssh-add ran and succeeded within its time limit.
  virtual bool load_ssh_key(std::string_view key_text) = 0;
  virtual Expected<void, std::string> join_wifi_network(
      const platform::WifiJoinRequest& request) = 0;
};

struct LaunchLimits {
  // A hung agent or an unanswered passphrase prompt must not freeze the program.
  std::chrono::milliseconds ssh_add{30000};
  platform::WifiJoinLimits wifi;
};

class SystemProgramLauncher : public ProgramLauncher {
 public:
  SystemProgramLauncher() = default;
  SystemProgramLauncher(LaunchLimits limits,
                        std::function<std::vector<platform::InstalledBrowser>()> detect)
      : limits_(limits), detect_(std::move(detect)) {}

  Expected<void, std::string> open_url_in_browser(std::string_view url,
                                                  std::optional<std::string_view> browser_id,
                                                  bool private_window) override;
  Expected<void, std::string> launch_in_terminal(
      const std::vector<std::string>& arguments,
      const std::vector<platform::EnvironmentPair>& environment) override;
  bool load_ssh_key(std::string_view key_text) override;
  Expected<void, std::string> join_wifi_network(const platform::WifiJoinRequest& request) override;

 private:
  LaunchLimits limits_;
  std::function<std::vector<platform::InstalledBrowser>()> detect_;
};

}  // namespace korvala::desktop
