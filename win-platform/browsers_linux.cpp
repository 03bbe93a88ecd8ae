// Browsers on Linux: each browser's launcher names, looked up on PATH and in the usual
// folder, resolved through links to an executable file; xdg-open stands for the default.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "korvala/platform/browsers.h"
#include "korvala/platform/child_process.h"

namespace korvala::platform {

namespace {

struct KnownBrowser {
  const char* id;
  const char* name;
  std::vector<const char*> launchers;
  const char* private_switch;
};

const std::vector<KnownBrowser>& known_browsers() {
  static const std::vector<KnownBrowser> table = {
      {"edge", "Microsoft Edge", {"microsoft-edge-stable", "microsoft-edge"}, "-inprivate"},
      {"chrome", "Google Chrome", {"google-chrome-stable", "google-chrome"}, "--incognito"},
      {"coccoc", "Cốc Cốc", {"coccoc-browser"}, "--incognito"},
      {"brave", "Brave", {"brave-browser", "brave"}, "--incognito"},
      {"firefox", "Mozilla Firefox", {"firefox", "firefox-esr"}, "-private-window"},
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
struct FoundLauncher {
  std::filesystem::path program;
  std::string launcher;
};

std::optional<FoundLauncher> find_launcher(const KnownBrowser& browser,
                                           const BrowserSearchPlaces& places) {
  for (const char* launcher : browser.launchers) {
    for (const auto* dirs : {&places.path_dirs, &places.usual_dirs}) {
      for (const auto& dir : *dirs) {
        if (auto program = executable_at(dir / launcher)) return FoundLauncher{*program, launcher};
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
      found.push_back({browser.id, browser.name, program->program.string(), true,
                       std::move(program->launcher)});
    }
  }
  return found;
}

std::string_view private_window_switch(std::string_view browser_id) {
  for (const KnownBrowser& browser : known_browsers()) {
    if (browser.id == browser_id) return browser.private_switch;
  }
  return {};
}

Expected<void, std::string> open_url_in_browser(std::string_view url,
                                                std::optional<std::string_view> browser_id,
                                                bool private_window) {
  return open_url_in_browser(url, browser_id, private_window, detect_installed_browsers());
}

Expected<void, std::string> open_url_in_browser(std::string_view url,
                                                std::optional<std::string_view> browser_id,
                                                bool private_window,
                                                const std::vector<InstalledBrowser>& detected) {
  const InstalledBrowser* chosen = nullptr;
  if (browser_id && !browser_id->empty() && *browser_id != "default") {
    for (const InstalledBrowser& browser : detected) {
      if (browser.id == *browser_id) {
        chosen = &browser;
        break;
      }
    }
  }
  if (chosen == nullptr && private_window && !detected.empty()) chosen = &detected.front();

  ChildProgram child;
  if (chosen != nullptr) {
    child.program = chosen->exePath;
    child.argv0 = chosen->launcher;
    if (private_window) {
      if (const std::string_view flag = private_window_switch(chosen->id); !flag.empty())
        child.arguments.emplace_back(flag);
    }
    child.arguments.emplace_back(url);
    if (auto started = start_detached_program(child); !started)
      return unexpected("Failed to open " + chosen->name + ": " + started.error());
    return {};
  }
  // An argument vector: "&", "%" and the rest reach xdg-open as one literal URL.
  child.program = "xdg-open";
  child.arguments.emplace_back(url);
  if (auto started = start_detached_program(child); !started)
    return unexpected(std::string(kFailedToOpenDefaultBrowserText) + started.error());
  return {};
}

}  // namespace korvala::platform
