// The one configuration value of the shell.
#include "app_context.h"

#include "korvala/ui/content_security_policy.h"
#include "korvala/ui/embedded_assets.h"

namespace korvala::desktop {

// Fills one AppContext with fixed product data, window settings, the content security policy and
// an icon taken from the embedded assets, and joins the shell's scheme and host with a page name
// into a URL.
AppContext generate_app_context() {
  AppContext context;
  context.product_name = "Korvala";
  context.version = "1.0.0";
  context.identifier = "app.korvala.desktop";
  context.description =
      "Korvala, a native Windows 10/11 desktop application for a serverless password vault";
  context.main_window = WindowConfig{.label = "main",
                                     .page = "index.html",
                                     .title = "Korvala",
                                     .width = 1220,
                                     .height = 790,
                                     .min_width = 960,
                                     .min_height = 620,
                                     .centered = true};
  context.content_security_policy = std::string(ui::kContentSecurityPolicy);
  context.default_icon_png = ui::load_embedded_asset("/logo.png");
  return context;
}

// The slash after the host comes from here, so pages are named without one, as in the window's
// "index.html"; the name is added as given, with no escaping.
std::string app_page_url(std::string_view page) {
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(page);
}

}  // namespace korvala::desktop
