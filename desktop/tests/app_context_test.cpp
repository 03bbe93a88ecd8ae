// The shell's configuration and its setup step.
#include "app_context.h"

#include <gtest/gtest.h>

#include "korvala/ui/content_security_policy.h"
#include "shell_setup.h"
#include "test_support.h"

using namespace korvala::desktop;

namespace {

// The generated configuration is compared with fixed values, and setup_app is run against a fake
// application and shell to see which windows it asks for.
TEST(AppContext, DeclaresTheMainWindowAndThePolicy) {
  AppContext context = generate_app_context();
  EXPECT_EQ(context.product_name, "Korvala");
  EXPECT_EQ(context.version, "1.0.0");
  const WindowConfig& main = context.main_window;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Korvala");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1220, 790));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(960, 620));
  EXPECT_TRUE(main.centered);
  EXPECT_EQ(context.content_security_policy, korvala::ui::kContentSecurityPolicy);
  ASSERT_TRUE(context.default_icon_png.has_value());
  // The eight bytes of the PNG signature, enough to tell that the icon is a PNG without decoding
  // it. None of them is zero, so comparing with a C string covers all eight.
  EXPECT_EQ(context.default_icon_png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(app_page_url(main.page), "korvala://app/index.html");
}

TEST(ShellSetup, AppliesTheStartUpScreenShieldToTheMainWindowOnly) {
  korvala::desktop::testing::FakeAppHandle app;
  korvala::desktop::testing::FakeShellIntegration shell;
  auto state = std::make_shared<AppSessionState>(AppPreferences{}, nullptr);
  for (bool shield : {true, false}) {
    // The fake adds to this list, so it is emptied before each round; the comparison below then
    // shows exactly one lookup.
    app.asked_for_window.clear();
    EXPECT_TRUE(setup_app(app, state, shield, shell));
    EXPECT_EQ(app.asked_for_window, std::vector<std::string>{"main"});
  }
  app.windows.clear();
  EXPECT_TRUE(setup_app(app, state, true, shell));  // no main window: nothing to shield, no failure
}

}  // namespace
