// One-click login actions per category with their JSON, the web-address reader, the
// registrable domain and the two-step sign-in domains.
#include "korvala/tools/smart_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "korvala/json/writer.h"

namespace korvala {
namespace {

// Runs tables of inputs against exact results. An item's summary and secret go through
// build_smart_login_action, and write_smart_login_action turns the action into JSON, which is
// compared as text; the word "none" stands for no action. Small builders make the items and the
// expected JSON, so that a row shows only the fields that decide its outcome. The later tables
// call the address, domain and two-step functions directly, so a failure there can be told apart
// from one in the choice of action. No state is kept between rows.
std::string action_json(const VaultItemSummary& summary, const VaultItemSecret& secret) {
  const std::optional<SmartLoginAction> action = build_smart_login_action(summary, secret);
  if (!action) return "none";
  std::string out;
  json::Writer writer(out);
  write_smart_login_action(writer, *action);
  return out;
}

// The other fields keep their defaults. Without a URL, a row has to get its target from the
// details or the title, which is how the fallbacks are reached.
VaultItemSummary summary_of(ItemCategory category, std::string title,
                            std::optional<std::string> primary_url = std::nullopt) {
  VaultItemSummary summary;
  summary.category = category;
  summary.title = std::move(title);
  summary.primaryURL = std::move(primary_url);
  return summary;
}

// Sets the details without looking at any category, so a row can pair a category with the details
// of another kind.
VaultItemSecret secret_of(ItemDetails details) {
  VaultItemSecret secret;
  secret.details = std::move(details);
  return secret;
}

// Builds the expected text of a web login with its keys in the order the writer must use. The
// arguments are put in unescaped, so they must not contain quotes or backslashes.
std::string web(const char* url, const char* domain, bool two_step,
                const char* button = "1-Click Login") {
  return std::string(R"({"kind":"webLogin","url":")") + url + R"(","domainHost":")" + domain +
         R"(","isTwoStepFlow":)" + (two_step ? "true" : "false") + R"(,"buttonTitle":")" + button +
         R"("})";
}

// An empty string leaves a field out, so a row can show which of address, panel type and provider
// name decides the target.
HostingDetails hosting(const char* server_ip, const char* panel_type, const char* provider = "") {
  HostingDetails d;
  d.serverIP = server_ip;
  d.panelType = panel_type;
  d.providerName = provider;
  return d;
}

TEST(SmartLogin, BuildsTheActionOfEachCategory) {
  LoginDetails with_additional;
  with_additional.additionalURLs = {SecretText("accounts.google.com/x"), SecretText("b.example")};
  ServerSSHDetails ssh;
  // The outer spaces must be gone from the result, and port 0 has to come out as 22.
  ssh.host = " h.example ";
  ssh.port = 0;
  ssh.username = " deploy ";
  ServerSSHDetails ssh_no_host;
  DatabaseDetails database;
  database.engine = DatabaseEngine::Mariadb;
  database.host = " db.example ";
  // Unlike the SSH case, a port of 0 is passed on as it is and not replaced by the engine's usual
  // port.
  database.port = 0;
  database.databaseName = " shop ";
  database.username = " app ";
  SocialMediaDetails instagram;
  instagram.platform = "Instagram";
  WifiDetails wifi_no_ssid;
  // A single space and not an empty text: the name has to be trimmed before it is tested for being
  // empty, or the title would never be used.
  wifi_no_ssid.ssid = " ";

  struct Case {
    const char* what;
    VaultItemSummary summary;
    VaultItemSecret secret;
    std::string json;
  };
  // Several rows fix an order of choice. "cPanel/WHM" contains both panel names and must give port
  // 2087, and a hosting URL beats the server address. Social keywords match inside words, so
  // "Delivery" leads to live.com through "live". A panel type without an address is not enough for
  // a target: " " with "cPanel" gives none. The full host stays in url while domainHost is
  // shortened: accounts.example.com gives example.com.
  const Case cases[] = {
      {"login from its URL",
       summary_of(ItemCategory::Login, "x", "https://Accounts.Example.COM/path"),
       secret_of(LoginDetails{}), web("https://accounts.example.com/path", "example.com", false)},
      {"login from its first additional URL", summary_of(ItemCategory::Login, "x"),
       secret_of(with_additional), web("https://accounts.google.com/x", "google.com", true)},
      {"login from a title with a dot", summary_of(ItemCategory::Login, " github.com "),
       secret_of(LoginDetails{}), web("https://github.com/", "github.com", true)},
      {"login title with a space", summary_of(ItemCategory::Login, "my site.com"),
       secret_of(LoginDetails{}), "none"},
      {"login with a non-web URL", summary_of(ItemCategory::Login, "x", "ssh://h.example"),
       secret_of(LoginDetails{}), "none"},
      {"API item with a URL", summary_of(ItemCategory::ApiEnv, "Stripe", "api.example.io"),
       secret_of(ApiEnvDetails{}), web("https://api.example.io/", "example.io", false)},
      {"hosting URL comes first",
       summary_of(ItemCategory::Hosting, "x", "https://panel.example.net:2083/"),
       secret_of(hosting("203.0.113.7", "WHM")),
       web("https://panel.example.net:2083/", "example.net", false, "1-Click Panel")},
      {"hosting panel: WHM before cPanel", summary_of(ItemCategory::Hosting, "x"),
       secret_of(hosting(" 203.0.113.7 ", "cPanel/WHM")),
       web("https://203.0.113.7:2087/", "203.0.113.7", false, "1-Click Panel")},
      {"hosting panel: CyberPanel", summary_of(ItemCategory::Hosting, "x"),
       secret_of(hosting("panel.example.org", "CyberPanel")),
       web("https://panel.example.org:8090/", "example.org", false, "1-Click Panel")},
      {"hosting panel without a known type", summary_of(ItemCategory::Hosting, "x"),
       secret_of(hosting("203.0.113.7", "")),
       web("https://203.0.113.7/", "203.0.113.7", false, "1-Click Panel")},
      {"hosting provider from its name", summary_of(ItemCategory::Hosting, "Droplets"),
       secret_of(hosting("", "", "DigitalOcean")),
       web("https://cloud.digitalocean.com/login", "digitalocean.com", false, "1-Click Panel")},
      {"hosting provider from a non-ASCII keyword", summary_of(ItemCategory::Hosting, "Mắt Bão"),
       secret_of(hosting("", "")),
       web("https://id.matbao.net/", "matbao.net", false, "1-Click Panel")},
      {"hosting without a target", summary_of(ItemCategory::Hosting, "My server"),
       secret_of(hosting(" ", "cPanel")), "none"},
      {"ssh with port 0", summary_of(ItemCategory::ServerSsh, "x"), secret_of(ssh),
       R"({"kind":"sshTerminal","host":"h.example","port":22,"username":"deploy",)"
       R"("buttonTitle":"1-Click SSH"})"},
      {"ssh without host", summary_of(ItemCategory::ServerSsh, "x"), secret_of(ssh_no_host),
       "none"},
      {"database keeps port 0", summary_of(ItemCategory::Database, "x"), secret_of(database),
       R"({"kind":"databaseCli","engine":"mariadb","host":"db.example","port":0,)"
       R"("databaseName":"shop","username":"app","webAdminUrl":null,"buttonTitle":"1-Click DB"})"},
      {"database with a web admin page",
       summary_of(ItemCategory::Database, "x", "pma.example.com/admin"), secret_of(database),
       R"({"kind":"databaseCli","engine":"mariadb","host":"db.example","port":0,)"
       R"("databaseName":"shop","username":"app","webAdminUrl":"https://pma.example.com/admin",)"
       R"("buttonTitle":"1-Click DB"})"},
      {"social from the title", summary_of(ItemCategory::SocialMedia, "Fanpage shop"),
       secret_of(SocialMediaDetails{}),
       web("https://www.facebook.com/login", "facebook.com", false)},
      {"social from the platform", summary_of(ItemCategory::SocialMedia, "Me"),
       secret_of(instagram),
       web("https://www.instagram.com/accounts/login/", "instagram.com", false)},
      {"social short keyword inside a word", summary_of(ItemCategory::SocialMedia, "Delivery"),
       secret_of(SocialMediaDetails{}), web("https://login.live.com/", "live.com", true)},
      {"social X keyword", summary_of(ItemCategory::SocialMedia, "X (old account)"),
       secret_of(SocialMediaDetails{}), web("https://x.com/i/flow/login", "x.com", true)},
      {"social without a match", summary_of(ItemCategory::SocialMedia, "Forum"),
       secret_of(SocialMediaDetails{}), "none"},
      {"wifi takes the title for an empty SSID", summary_of(ItemCategory::Wifi, " Cafe "),
       secret_of(wifi_no_ssid),
       R"({"kind":"wifiJoin","ssid":"Cafe","buttonTitle":"1-Click Wi-Fi"})"},
      {"wifi with neither", summary_of(ItemCategory::Wifi, " "), secret_of(wifi_no_ssid), "none"},
      // The category chooses the branch; details of another variant give no target.
      {"wifi category with login details", summary_of(ItemCategory::Wifi, "Cafe"),
       secret_of(LoginDetails{}), "none"},
      {"login category with hosting details",
       summary_of(ItemCategory::Login, "x", "https://example.com"),
       secret_of(hosting("1.2.3.4", "")), web("https://example.com/", "example.com", false)},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so the trace is what names the row that failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(action_json(c.summary, c.secret), c.json);
  }
}

TEST(SmartLogin, ParsesOnlyWebUrls) {
  // An empty href means the text must be refused; otherwise it is the full normalized address.
  struct Case {
    const char* text;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"word", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"SSH://root@h.example", std::nullopt},
      {"sftp://h.example", std::nullopt},
      {"Postgres://db.example/x", std::nullopt},
      {"postgresql://db.example/x", std::nullopt},
      {"mysql://db.example", std::nullopt},
      {"MongoDB://db.example", std::nullopt},
      {"redis://cache.example", std::nullopt},
      {"wifi:T:WPA;S:Home;;", std::nullopt},
      {"https://", std::nullopt},
      {"localhost", "https://localhost/"},
      {"localhost:3000/app", "https://localhost:3000/app"},
      {"192.168.1.1:8080", "https://192.168.1.1:8080/"},
      {" example.com/path?q=1 ", "https://example.com/path?q=1"},
      {"HTTP://Example.COM/A", "http://example.com/A"},
      {"https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x"},
      // Not a refused prefix: read with "https://" in front like any text with ":".
      {"mongodb+srv://cluster.example", "https://mongodb+srv//cluster.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Url> url = parse_web_url(c.text);
    // This has to be an ASSERT: once both sides agree on having a value, *c.href below can be read
    // whenever url is set.
    ASSERT_EQ(url.has_value(), c.href.has_value());
    if (url) {
      EXPECT_EQ(url->href().view(), *c.href);
      // The scheme is compared without its colon. Whatever was typed, an accepted address has one
      // of these two schemes.
      EXPECT_TRUE(url->scheme() == "http" || url->scheme() == "https");
    }
  }
  // A missing text gives no address, and a present one follows the same rules as above, including
  // the added scheme.
  EXPECT_FALSE(parse_optional_web_url(std::nullopt));
  EXPECT_TRUE(parse_optional_web_url("example.com"));
}

TEST(SmartLogin, RegistrableDomainKeepsLiteralsWhole) {
  struct Case {
    const char* host;
    const char* domain;
  };
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {" mail.google.com ", "google.com"},
      {"www.www.Shop.Example.CO.UK", "example.co.uk"},
      {"a.b.example.com.vn", "example.com.vn"},
      {"example.co.jp", "example.co.jp"},
      {"co.uk", "co.uk"},
      {"localhost", "localhost"},
      {"WWW.Example.com", "example.com"},
      {"WWW.example", "www.example"},
      {"192.168.0.1", "192.168.0.1"},
      {"10.0.0.1", "10.0.0.1"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"999.1.1.1", "1.1"},
      {"1.2.3", "2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(registrable_domain(c.host), c.domain);
  }
}

TEST(SmartLogin, TwoStepDomainsMatchThemselvesAndSubdomains) {
  struct Case {
    const char* host;
    bool two_step;
  };
  // A match needs the whole name or a dot before it: "notgoogle.com" ends in google.com but has no
  // dot there, and "google.com.evil.example" only starts with it. For amazon.com the sign-in host
  // matches while its neighbour console.aws.amazon.com does not, so the entry must be narrower
  // than the shared domain.
  const Case cases[] = {
      {"google.com", true},
      {"accounts.google.com", true},
      {"GMAIL.com", true},
      {"login.microsoftonline.com", true},
      {"signin.aws.amazon.com", true},
      {"console.aws.amazon.com", false},
      {"notgoogle.com", false},
      {"google.com.evil.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_two_step_login_domain(c.host), c.two_step);
  }
}

}  // namespace
}  // namespace korvala
