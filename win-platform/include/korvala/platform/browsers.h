// The installed web browsers, and opening a page in one of them or in the default browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"

namespace korvala::platform {

struct InstalledBrowser {
  std::string id;       // "edge", "chrome", "coccoc", "brave", "firefox"
  std::string name;     // display name
  std::string exePath;  // the program file, links resolved
  bool supportsIncognito = true;
  // The name it was found under, given to it as argv[0] (a launcher linked to a
  // multi-call program picks its part by that name). Not part of the snapshot.
  std::string launcher;
};

// Where launchers are looked for: the PATH folders, then each browser's usual folder.
struct BrowserSearchPlaces {
  std::vector<std::filesystem::path> path_dirs;
  std::vector<std::filesystem::path> usual_dirs;
};

// PATH of the environment and /usr/bin.
BrowserSearchPlaces default_browser_search_places();

// At most one entry per known browser, in the fixed order edge, chrome, coccoc,
// brave, firefox; each browser's launcher names are tried in order and the first
// that resolves to an executable file wins.
std::vector<InstalledBrowser> detect_installed_browsers();
std::vector<InstalledBrowser> detect_installed_browsers(const BrowserSearchPlaces& places);

// Error texts; {} is the browser's name and the system's message.
inline constexpr std::string_view kFailedToOpenDefaultBrowserText =
    "Failed to open default browser: ";

// The browser with exactly `browser_id` when it is given, not empty, not "default" and
// detected; else, for a private window, the first detected browser; else the default
// browser through `xdg-open`, in a normal window. A chosen browser gets its private
// switch first when asked, then the URL. Nothing waits for it.
Expected<void, std::string> open_url_in_browser(std::string_view url,
                                                std::optional<std::string_view> browser_id,
                                                bool private_window);
Expected<void, std::string> open_url_in_browser(std::string_view url,
                                                std::optional<std::string_view> browser_id,
                                                bool private_window,
                                                const std::vector<InstalledBrowser>& detected);

// "-inprivate", "--incognito" or "-private-window" by id; empty for an unknown id.
std::string_view private_window_switch(std::string_view browser_id);

}  // namespace korvala::platform
