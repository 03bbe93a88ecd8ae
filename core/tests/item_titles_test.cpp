// Titles and subtitles derived from each details variant, placeholder titles, and the
// masked short host of URLs and addresses.
#include "korvala/tools/item_titles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace korvala {
namespace {

// The summary fields a case can set before normalising. The last two have initialisers, so {"",
// ""} is enough for an item without URL or slug.
struct Given {
  std::string title;
  std::string subtitle;
  std::optional<std::string> primaryURL{};
  std::optional<std::string> projectSlug{};
};

// The URL belongs to the result because the SSH rule can fill it in. Leaving it out of a case
// demands that the summary ends up with no URL.
struct Expected {
  std::string title;
  std::string subtitle;
  std::optional<std::string> primaryURL{};
};

// Sets no category, so the summary keeps its default one whichever variant is passed. The rule
// must therefore come from the details alone. The notes matter to the secure note cases, which
// take their subtitle from them.
VaultItemSummary normalized(const Given& given, ItemDetails details, std::string_view notes = "") {
  VaultItemSummary summary;
  summary.title = given.title;
  summary.subtitle = given.subtitle;
  summary.primaryURL = given.primaryURL;
  summary.projectSlug = given.projectSlug;
  VaultItemSecret secret;
  secret.details = std::move(details);
  secret.notes = SecretText(notes);
  return normalize_item_titles(std::move(summary), secret);
}

// Uses EXPECT throughout, so one run shows every field that differs. A failure is reported at
// these lines, so in a table test the caller's trace is what names the case.
void expect_titles(const VaultItemSummary& summary, const Expected& expected) {
  EXPECT_EQ(summary.title, expected.title);
  EXPECT_EQ(summary.subtitle, expected.subtitle);
  EXPECT_EQ(summary.primaryURL, expected.primaryURL);
}

LoginDetails login(const char* username) {
  LoginDetails d;
  d.username = username;
  return d;
}

// The port is signed, which lets the cases pass 0 and -5 as well as real ports.
ServerSSHDetails ssh(const char* host, std::int32_t port, const char* username) {
  ServerSSHDetails d;
  d.host = host;
  d.port = port;
  d.username = username;
  return d;
}

TEST(ItemTitles, EachVariantDerivesTitleAndSubtitle) {
  HostingDetails hosting_with_ip;
  hosting_with_ip.providerName = " AZDIGI ";
  hosting_with_ip.serverIP = "203.0.113.7";
  hosting_with_ip.panelUsername = "u1";
  HostingDetails hosting_url_only;  // panel type "cPanel" by default
  // The panel type has to be cleared, because its default "cPanel" would otherwise supply a title
  // and the "Hosting Web" fallback would never show.
  HostingDetails hosting_bare;
  hosting_bare.panelType = "";
  HostingDetails hosting_provider_only;
  hosting_provider_only.providerName = "Vultr";
  hosting_provider_only.panelType = "";

  DatabaseDetails postgres;
  postgres.host = "db.internal:5432";
  postgres.databaseName = " app ";
  postgres.username = "svc";
  DatabaseDetails mysql;
  mysql.engine = DatabaseEngine::Mysql;
  mysql.host = "10.0.0.5";

  SocialMediaDetails social;
  social.platform = "GitHub";
  social.registeredEmail = "a@b.c";

  ApiEnvDetails api;
  api.provider = "Stripe";
  api.environment = "staging";
  // Two default entries are enough, since the subtitle shows only their number, as "2 vars".
  api.envVars.resize(2);
  ApiEnvDetails api_provider_only;
  api_provider_only.provider = "Stripe";
  ApiEnvDetails api_blank;
  api_blank.environment = "";

  BankCardDetails card;
  card.bankName = "VCB";
  // The mixed separators check that digits are gathered first: the last four are 1234 however the
  // number is grouped.
  card.cardNumber = "4111 1111-1111 1234";
  card.cardholderName = "A B";
  BankCardDetails short_card;
  // Only two digits remain once the letter is ignored, fewer than the four to be shown, so the
  // number is left out and the title falls back to "Bank Card".
  short_card.cardNumber = "12a";

  CryptoWalletDetails wallet;
  wallet.networkOrWalletName = "Ethereum";
  // Shortening keeps the first 6 and the last 4 characters, giving 0xабвг…7890. Each Cyrillic
  // letter takes two bytes in UTF-8, so counting 6 bytes would stop after 0xаб.
  wallet.publicAddress = "0xабвгд67890";  // 11 characters, more bytes
  wallet.seedWords.resize(12);
  CryptoWalletDetails wallet_short;
  // Ten characters are exactly the 6 and 4 that shortening keeps, so nothing would be hidden and
  // the address stays whole.
  wallet_short.publicAddress = "0x12345678";

  IdentityDocDetails identity;
  identity.fullName = "Nguyen A";
  identity.documentNumber = "001234567";
  IdentityDocDetails identity_blank;
  identity_blank.documentType = "";
  // Four characters are shown as they are, without the dots that mark 001234567 as cut to •••4567.
  identity_blank.documentNumber = "1234";

  WifiDetails wifi;
  wifi.ssid = " Home ";
  wifi.securityType = "";
  WifiDetails wifi_no_ssid;
  wifi_no_ssid.securityType = " WPA2 ";

  SoftwareLicenseDetails licence;
  licence.softwareName = "Office";
  licence.version = "2021";
  licence.licensedToEmail = "x@y";

  struct Case {
    const char* what;
    Given given;
    ItemDetails details;
    Expected expected;
  };
  const Case cases[] = {
      {"login from URL and user",
       {"New login", "", "https://Accounts.Example.COM/path"},
       login(" alice "),
       {"accounts.example.com", "alice · accounts.example.com",
        "https://Accounts.Example.COM/path"}},
      {"login keeps the user's title and subtitle",
       {"My bank", "mine", "https://bank.example/"},
       login("alice"),
       {"My bank", "mine", "https://bank.example/"}},
      {"login with nothing", {"", ""}, login(""), {"Web Account", ""}},
      {"login user only", {"", ""}, login("bob"), {"bob", "bob"}},
      {"hosting provider and IP",
       {"", "old"},
       hosting_with_ip,
       {"AZDIGI (••.113.7)", "cPanel · u1 · ••.113.7"}},
      {"hosting panel and URL host",
       {"", "", "https://panel.example.net:2083/x"},
       hosting_url_only,
       {"cPanel panel.example.net", "cPanel · panel.example.net",
        "https://panel.example.net:2083/x"}},
      {"hosting with nothing", {"", "old"}, hosting_bare, {"Hosting Web", ""}},
      {"hosting provider only", {"", ""}, hosting_provider_only, {"Hosting Vultr", ""}},
      {"hosting subtitle is rebuilt under the user's title",
       {"Shop server", "old"},
       hosting_provider_only,
       {"Shop server", ""}},
      {"ssh default port",
       {"", ""},
       ssh("203.0.113.7", 22, "root"),
       {"VPS ••.113.7", "root @ ••.113.7", "203.0.113.7"}},
      {"ssh other port, no user, empty URL",
       {"", "", ""},
       ssh(" example.org ", 2222, ""),
       {"VPS example.org:2222", "example.org:2222", "example.org"}},
      {"ssh port 0",
       {"", ""},
       ssh("h.example", 0, "u"),
       {"VPS h.example", "u @ h.example", "h.example"}},
      {"ssh negative port",
       {"", ""},
       ssh("h.example", -5, ""),
       {"VPS h.example", "h.example", "h.example"}},
      {"ssh keeps its URL",
       {"", "", "ssh://h.example"},
       ssh("h.example", 22, ""),
       {"VPS h.example", "h.example", "ssh://h.example"}},
      {"ssh with nothing", {"", "keep me"}, ssh("", 22, ""), {"Server SSH (root)", "keep me"}},
      {"ssh user only", {"", ""}, ssh("", 2200, "deploy"), {"Server SSH (deploy)", "deploy:2200"}},
      {"database with name",
       {"", ""},
       postgres,
       {"POSTGRESQL · app", "POSTGRESQL · app · svc@db.internal"}},
      {"database without name", {"", ""}, mysql, {"MYSQL (••.0.5)", "MYSQL · ••.0.5"}},
      {"social with e-mail", {"", ""}, social, {"GitHub (a@b.c)", "GitHub · a@b.c"}},
      {"social with nothing", {"", ""}, SocialMediaDetails{}, {"Social Account", ""}},
      {"api with slug",
       {"", "", std::nullopt, " shop "},
       api,
       {"shop [STAGING]", "[STAGING] · Stripe · slug: shop · 2 vars"}},
      {"api provider only", {"", ""}, api_provider_only, {"Stripe API", "[PROD] · Stripe"}},
      {"api with nothing", {"", ""}, api_blank, {"API & .env", ""}},
      {"bank card", {"", ""}, card, {"VCB •••• 1234", "VCB · •••• 1234 · A B"}},
      {"bank card, too few digits", {"", ""}, short_card, {"Bank Card", ""}},
      {"wallet address shortened by characters",
       {"", ""},
       wallet,
       {"Ethereum", "Ethereum · 0xабвг…7890 · 12 seed words"}},
      {"wallet address of 10 characters", {"", ""}, wallet_short, {"Crypto Wallet", "0x12345678"}},
      {"identity document", {"", ""}, identity, {"CCCD Nguyen A", "CCCD · Nguyen A · •••4567"}},
      {"identity without type or name", {"", "x"}, identity_blank, {"", "1234"}},
      {"wifi with empty security type", {"", ""}, wifi, {"Wi-Fi Home", "SSID: Home · "}},
      {"wifi without SSID", {"", ""}, wifi_no_ssid, {"Wi-Fi", " WPA2 "}},
      {"software licence", {"", ""}, licence, {"Office 2021", "Office · 2021 · x@y"}},
      {"software without name", {"", ""}, SoftwareLicenseDetails{}, {"Software License", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_titles(normalized(c.given, c.details), c.expected);
  }
}

TEST(ItemTitles, SecureNoteTakesTheFirstLine) {
  // The line ends before the CR, so the subtitle holds no stray control character from CR LF text.
  expect_titles(normalized({"", ""}, DetailsUnitMarker{}, "First line\r\nsecond"),
                {"Secure Note", "First line"});
  // A subtitle that is already set is kept with its spaces, even though the note has a first line
  // to offer.
  expect_titles(normalized({"Mine", " mine "}, DetailsUnitMarker{}, "First line"),
                {"Mine", " mine "});
  expect_titles(normalized({"", ""}, DetailsUnitMarker{}, ""), {"Secure Note", ""});
  // 48 characters, not bytes.
  std::string long_line;
  // Each é takes two bytes in UTF-8, so the line is 50 characters but 100 bytes. The 48 characters
  // kept are 96 bytes; a limit of 48 bytes would leave only 24 letters.
  for (int i = 0; i < 50; ++i) long_line += "é";
  std::string cut;
  for (int i = 0; i < 48; ++i) cut += "é";
  expect_titles(normalized({"", ""}, DetailsUnitMarker{}, long_line), {"Secure Note", cut});
}

TEST(ItemTitles, TheDetailsVariantChoosesTheRuleNotTheCategory) {
  VaultItemSummary summary;
  // Set against the Wi-Fi details below on purpose: if the category chose the rule, the title
  // would be the login fallback instead of "Wi-Fi Cafe".
  summary.category = ItemCategory::Login;
  VaultItemSecret secret;
  WifiDetails wifi;
  wifi.ssid = "Cafe";
  secret.details = wifi;
  const VaultItemSummary out = normalize_item_titles(summary, secret);
  EXPECT_EQ(out.title, "Wi-Fi Cafe");
  EXPECT_EQ(out.subtitle, "SSID: Cafe · WPA");
}

TEST(ItemTitles, OnlyPlaceholderTitlesAreReplaced) {
  struct Case {
    const char* title;
    bool placeholder;
  };
  // The title is trimmed before it is judged, including U+3000 and U+00A0. Case matters, so "new
  // login" is the user's own, and "Newsletter" shows that "New" must be a separate word. The
  // Vietnamese forms need their ending too: "Mục đăng nhập" without "mới" is kept.
  const Case cases[] = {
      {"", true},
      {" \t\u3000", true},
      {"Mục mới", true},
      {"  Mục đăng nhập mới ", true},
      {"New login", true},
      {"\u00a0New x", true},
      {"Mục đăng nhập", false},
      {"new login", false},
      {"Newsletter", false},
      {"Đăng nhập mới", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // With no URL the login rule can derive only "alice", so a replaced title is easy to tell from
    // a kept one.
    const VaultItemSummary out = normalized({c.title, ""}, login("alice"));
    EXPECT_EQ(out.title, c.placeholder ? std::string("alice") : std::string(c.title));
  }
}

TEST(ItemTitles, ExtractsTheShortHost) {
  struct Case {
    const char* text;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"https://Accounts.Example.COM/path", "accounts.example.com"},
      {"http://user:pw@host.example:8080/", "host.example"},
      {" ftp.example.org ", "ftp.example.org"},
      {"example.com:8080/path", "example.com"},
      {"203.0.113.7", "••.113.7"},
      {"203.0.113.7:22", "••.113.7"},
      {"https://203.0.113.7:8443/", "••.113.7"},
      {"+1.2.3.4", "••.3.4"},
      {"256.1.1.1", "256.1.1.1"},
      {"1.2.3", "1.2.3"},
      {"a:b:c", "••:b:c"},
      {"https://[2001:db8::1]:8443/x", "••::1]"},
      {"2001:db8::7", "••::7"},
      // The parser refuses it, so the text stays and its one ":" cuts it like a port.
      {"https://exa mple.com", "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_host_from_url(c.text), c.host);
  }
  EXPECT_EQ(host_of_optional_url(std::nullopt), std::nullopt);
  EXPECT_EQ(host_of_optional_url("10.1.2.3"), "••.2.3");
}

}  // namespace
}  // namespace korvala
