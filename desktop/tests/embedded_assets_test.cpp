// The embedded files: each key serves exactly its file (the pages with the policy put
// first into <head>), unknown paths nothing.
#include "korvala/ui/embedded_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "asset_server.h"
#include "korvala/ui/content_security_policy.h"

namespace {

// Binary mode keeps line endings and the PNG's bytes as they are on disk, so bodies can be
// compared byte for byte. A file that can't be opened gives an empty string, which the caller has
// to rule out.
std::string read_source(const std::string& name) {
  std::ifstream in(std::string(KORVALA_UI_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedAssets, EachKeyServesExactlyItsFile) {
  struct Case {
    const char* key;
    const char* file;
    const char* content_type;
    bool page;
  };
  const Case cases[] = {
      {"/index.html", "index.html", "text/html", true},
      {"/styles.css", "styles.css", "text/css", false},
      {"/app.js", "app.js", "text/javascript", false},
      {"/i18n.js", "i18n.js", "text/javascript", false},
      {"/assist.html", "assist.html", "text/html", true},
      {"/logo.png", "logo.png", "image/png", false},
  };
  // The size check fails when an asset is added to the table without a case here.
  EXPECT_EQ(korvala::ui::embedded_assets().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string original = read_source(c.file);
    // Stops a wrong source folder or a missing file from being compared as empty text.
    ASSERT_FALSE(original.empty());
    auto served = korvala::desktop::serve_app_asset("app", c.key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->content_type, c.content_type);
    if (!c.page) {
      EXPECT_EQ(served->body, original);
      continue;
    }
    // The policy is the first element of <head>; the rest is the file unchanged.
    std::size_t head = original.find("<head>") + 6;
    // head lies just past the six characters of "<head>", so the tag goes in on a new line,
    // indented by two spaces, ahead of whatever the page already has there.
    std::string meta = std::string("\n  ") + std::string(korvala::ui::kPolicyMetaOpen) +
                       std::string(korvala::ui::kContentSecurityPolicy) +
                       std::string(korvala::ui::kPolicyMetaClose);
    EXPECT_EQ(served->body, original.substr(0, head) + meta + original.substr(head));
  }
}

TEST(EmbeddedAssets, UnknownPathsAndHostsServeNothing) {
  // Lookup is exact: no default page for "/", no prefix match, no case folding, no resolving of
  // "..", and the leading slash is required. A known path under a host other than "app" also finds
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"app", "/"},           {"app", "/index.htm"},     {"app", "index.html"},
      {"app", "/INDEX.html"}, {"app", "/../index.html"}, {"other", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [host, path] : cases) {
    SCOPED_TRACE(std::string(host) + path);
    EXPECT_FALSE(korvala::desktop::serve_app_asset(host, path).has_value());
  }
}

TEST(EmbeddedAssets, PolicyNamesEveryDirectiveInOrder) {
  // The whole string is compared, so order, spacing and the missing final semicolon count too.
  EXPECT_EQ(korvala::ui::kContentSecurityPolicy,
            "default-src 'self' ipc: korvala-ipc://localhost; "
            "connect-src 'self' ipc: korvala-ipc://localhost; "
            "style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; script-src-attr 'unsafe-inline'; "
            "img-src 'self' data:");
}

}  // namespace
