// The shell's configuration: product identity, the one declared window, the content
// security policy and the default window icon. Built once at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvala::desktop {

// Pages are served by the program itself under this scheme and host.
inline constexpr std::string_view kAppScheme = "korvala";
inline constexpr std::string_view kAppHost = "app";

struct WindowConfig {
  std::string label;
  std::string page;  // an embedded file, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  // A logical position; none leaves the place to the shell (or centres the window).
  std::optional<int> x{};
  std::optional<int> y{};
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // False: shown without being activated, and clicks leave the keyboard focus where it
  // was.
  bool accepts_focus = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig main_window;
  std::string content_security_policy;
  // PNG bytes of the default icon of every window; none when it cannot be had.
  std::optional<std::string> default_icon_png;
};

AppContext generate_app_context();

// "korvala://app/" followed by the page.
std::string app_page_url(std::string_view page);

}  // namespace korvala::desktop
