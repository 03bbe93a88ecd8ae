// The session snapshot that the pages draw from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvala/platform/browsers.h"
#include "session_state.h"

namespace korvala::desktop {

struct SessionBootstrapDto {
  std::string vaultPath;
  bool vaultExists = false;
  std::optional<std::string> keyfilePath;
  bool isUnlocked = false;
  bool windowsHelloAvailable = false;
  bool windowsHelloEnrolled = false;
  std::string locale;
  std::uint64_t autoLockMinutes = 0;
  bool screenShieldEnabled = false;
  bool ipcBridgeEnabled = false;
  std::vector<platform::InstalledBrowser> installedBrowsers;
};

// Stamps the activity time, then reads the preferences, the engine, the quick-unlock
// flags and a fresh browser detection.
SessionBootstrapDto build_session_bootstrap(AppSessionState& state);

// Compact JSON, keys in declared order.
std::string serialize_session_bootstrap(const SessionBootstrapDto& snapshot);

}  // namespace korvala::desktop
