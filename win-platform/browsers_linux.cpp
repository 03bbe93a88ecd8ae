// Browser detection on Linux: each browser's launcher names, looked up on PATH and
// in the usual folder, resolved through links to an executable file.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "korvala/platform/browsers.h"

namespace korvala::platform {

namespace {

// Turns a fixed browser table into a list of installed browsers. The search places come from PATH
// plus one usual folder, or from the caller; a browser's launcher names are then tried in those
// folders until one resolves to an executable regular file. Results keep the table's order, and a
// browser with no such launcher is left out.
struct KnownBrowser {
  const char* id;
  const char* name;
  std::vector<const char*> launchers;
};

const std::vector<KnownBrowser>& known_browsers() {
  static const std::vector<KnownBrowser> table = {
      {"edge", "Microsoft Edge", {"microsoft-edge-stable", "microsoft-edge"}},
      {"chrome", "Google Chrome", {"google-chrome-stable", "google-chrome"}},
      {"coccoc", "Cốc Cốc", {"coccoc-browser"}},
      {"brave", "Brave", {"brave-browser", "brave"}},
      {"firefox", "Mozilla Firefox", {"firefox", "firefox-esr"}},
  };
  return table;
}

std::optional<std::filesystem::path> executable_at(const std::filesystem::path& candidate) {
  std::error_code error;
  // canonical needs an existing target, so a missing candidate or a dangling link ends here,
  // through the error code and not an exception.
  std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
  if (error) return std::nullopt;
  // A directory can pass the X_OK test too, since there it means search permission, so the file
  // type is checked first.
  if (!std::filesystem::is_regular_file(resolved, error) || error) return std::nullopt;
  if (::access(resolved.c_str(), X_OK) != 0) return std::nullopt;
  return resolved;
}

// Each launcher name in turn, first on PATH, then in the usual folders.
std::optional<std::filesystem::path> find_launcher(const KnownBrowser& browser,
                                                   const BrowserSearchPlaces& places) {
  // The name outranks the folder: google-chrome-stable in /usr/bin is taken before google-chrome
  // on PATH.
  for (const char* launcher : browser.launchers) {
    for (const auto* dirs : {&places.path_dirs, &places.usual_dirs}) {
      for (const auto& dir : *dirs) {
        if (auto program = executable_at(dir / launcher)) return program;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

BrowserSearchPlaces default_browser_search_places() {
  BrowserSearchPlaces places;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      std::size_t colon = rest.find(':');
      // With no colon left, substr(0, npos) takes the whole rest, so the last entry is handled
      // before the loop ends. "/opt/bin:bin" gives "/opt/bin", then "bin", which is dropped.
      std::filesystem::path dir(rest.substr(0, colon));
      // An empty or relative entry would search the working folder.
      if (dir.is_absolute()) places.path_dirs.push_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  places.usual_dirs.push_back("/usr/bin");
  return places;
}

std::vector<InstalledBrowser> detect_installed_browsers() {
  return detect_installed_browsers(default_browser_search_places());
}

std::vector<InstalledBrowser> detect_installed_browsers(const BrowserSearchPlaces& places) {
  std::vector<InstalledBrowser> found;
  for (const KnownBrowser& browser : known_browsers()) {
    if (auto program = find_launcher(browser, places)) {
      found.push_back({browser.id, browser.name, program->string(), true});
    }
  }
  return found;
}

}  // namespace korvala::platform
