// Detection of the installed web browsers (opening URLs and terminals joins later).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvala::platform {

struct InstalledBrowser {
  std::string id;       // "edge", "chrome", "coccoc", "brave", "firefox"
  std::string name;     // display name
  std::string exePath;  // the program file, links resolved
  bool supportsIncognito = true;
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

}  // namespace korvala::platform
