// One-click login actions: the web address of an item (its URLs, a hosting panel built from
// the server address, a known provider's sign-in page) or its SSH, database or Wi-Fi target.
#include "korvala/tools/smart_login.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "korvala/json/writer.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// The first two labels both end up in a WebLoginAction; web_login takes the label as an argument,
// so a hosting panel differs from an ordinary login by its button text and not by its kind.
constexpr std::string_view login_button = "1-Click Login";
constexpr std::string_view panel_button = "1-Click Panel";
constexpr std::string_view ssh_button = "1-Click SSH";
constexpr std::string_view database_button = "1-Click DB";
constexpr std::string_view wifi_button = "1-Click Wi-Fi";
// Stands in for a stored SSH port of zero or below. Database actions have no such fallback and
// carry their stored port unchanged.
constexpr std::int32_t default_ssh_port = 22;

// Keywords are matched, in row order, inside a text with only its ASCII letters
// lower-cased; unused keyword slots are empty.
struct SignInPage {
  // Four slots per row; a row with a fifth keyword needs a larger array here.
  std::array<std::string_view, 4> keywords;
  std::string_view address;
};

// Keywords must be written in lower case, accented letters included, because the searched text has
// only its A to Z lowered and is then compared byte by byte. Row order settles a text that names
// two providers: "Vultr via Cloudflare" gives the Cloudflare page.
constexpr std::array<SignInPage, 16> hosting_sign_in_pages = {{
    {{"cloudflare"}, "https://dash.cloudflare.com/login"},
    {{"azdigi"}, "https://my.azdigi.com/clientarea.php"},
    {{"tinohost"}, "https://my.tinohost.com/clientarea.php"},
    {{"vietnix"}, "https://my.vietnix.vn/clientarea.php"},
    {{"matbao", "mắt bão"}, "https://id.matbao.net/"},
    {{"pavietnam", "p.a việt nam"}, "https://id.pavietnam.vn/"},
    {{"nhanhoa", "nhân hòa"}, "https://id.nhanhoa.com/"},
    {{"inet"}, "https://inet.vn/dang-nhap"},
    {{"vultr"}, "https://my.vultr.com/"},
    {{"digitalocean"}, "https://cloud.digitalocean.com/login"},
    {{"hetzner"}, "https://accounts.hetzner.com/login"},
    {{"namecheap"}, "https://www.namecheap.com/myaccount/login/"},
    {{"godaddy"}, "https://sso.godaddy.com/"},
    {{"hostinger"}, "https://hpanel.hostinger.com/"},
    {{"vercel"}, "https://vercel.com/login"},
    {{"aws", "amazon"}, "https://console.aws.amazon.com/"},
}};

// A title and platform that name several services go to the earliest row here, whatever their
// order in the text: "Instagram and YouTube" opens the Google page. The "x (" keyword catches
// titles such as "X (Twitter)", where a bare "x" would match far too much.
constexpr std::array<SignInPage, 16> social_sign_in_pages = {{
    {{"facebook", "fb", "fanpage"}, "https://www.facebook.com/login"},
    {{"google", "gmail", "youtube"}, "https://accounts.google.com/"},
    {{"apple", "icloud"}, "https://appleid.apple.com/"},
    {{"microsoft", "outlook", "hotmail", "live"}, "https://login.live.com/"},
    {{"tiktok"}, "https://www.tiktok.com/login/phone-or-email/email"},
    {{"instagram", "insta"}, "https://www.instagram.com/accounts/login/"},
    {{"threads"}, "https://www.threads.net/login"},
    {{"twitter", "x.com", "x ("}, "https://x.com/i/flow/login"},
    {{"zalo"}, "https://chat.zalo.me/"},
    {{"telegram"}, "https://web.telegram.org/"},
    {{"discord"}, "https://discord.com/login"},
    {{"linkedin"}, "https://www.linkedin.com/login"},
    {{"github"}, "https://github.com/login"},
    {{"gitlab"}, "https://gitlab.com/users/sign_in"},
    {{"reddit"}, "https://www.reddit.com/login/"},
    {{"proton"}, "https://account.proton.me/login"},
}};

// Providers whose web sign-in asks for the password on a page after the user name.
constexpr std::array<std::string_view, 13> two_step_login_domains = {
    // search and mail
    "google.com",
    "gmail.com",
    // software: consumer accounts, the company, business sign-in, mail
    "live.com",
    "microsoft.com",
    "microsoftonline.com",
    "outlook.com",
    // phones: cloud and company
    "icloud.com",
    "apple.com",
    // short messages: current and former domain
    "x.com",
    "twitter.com",
    // developer tools
    "github.com",
    // the cloud console's sign-in
    "signin.aws.amazon.com",
    // portal with mail
    "yahoo.com",
};

constexpr std::array<std::string_view, 8> non_web_prefixes = {
    "ssh://",   "sftp://",    "postgres://", "postgresql://",
    "mysql://", "mongodb://", "redis://",    "wifi:",
};

// The leading dot makes a suffix match whole labels only. For names under these endings
// registrable_domain keeps three labels, since the last two would be shared by unrelated sites.
constexpr std::array<std::string_view, 3> three_label_suffixes = {".com.vn", ".co.uk", ".co.jp"};

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Works on anything with push_back, so secret text can be lowered into a SecretText and plain text
// into a std::string. It appends and does not clear, which the callers use to join two fields.
// Bytes outside A to Z, including those of UTF-8 sequences, pass through unchanged.
template <class Text>
void append_ascii_lower(Text& out, std::string_view text) {
  for (char c : text) out.push_back(ascii_lower(c));
}

// Only the text is lowered, so the prefix must already be in lower case or its capitals can never
// match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The result is a view and not a copy: the SecretText passed in must outlive it.
std::string_view trimmed(const SecretText& text) noexcept {
  return unicode::trim_white_space(text.view());
}

// Returns the page of the first row with a keyword anywhere in the text. The caller must pass text
// already run through append_ascii_lower, otherwise a capital letter hides a match.
template <std::size_t N>
std::optional<Url> sign_in_page_for(const std::array<SignInPage, N>& pages,
                                    std::string_view lowered) {
  for (const SignInPage& page : pages) {
    for (std::string_view keyword : page.keywords) {
      // The empty check is essential: find("") succeeds at position 0, so an unused slot would
      // make the first row match every text.
      if (!keyword.empty() && lowered.find(keyword) != std::string_view::npos) {
        return parse_url(page.address);
      }
    }
  }
  return std::nullopt;
}

// The panel's usual port, by the first panel name the lower-cased type mentions.
std::string_view panel_port(std::string_view panel_type) {
  SecretText lowered;
  append_ascii_lower(lowered, panel_type);
  // Order matters where a type names two panels: "cPanel/WHM" gives ":2087" because "whm" is tried
  // first.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ports = {{
      {"whm", ":2087"},
      {"cpanel", ":2083"},
      {"directadmin", ":2222"},
      {"plesk", ":8443"},
      {"cyberpanel", ":8090"},
      {"aapanel", ":7800"},
  }};
  for (const auto& [name, port] : ports) {
    if (lowered.view().find(name) != std::string_view::npos) return port;
  }
  return "";
}

// Tries the sources from most to least specific: the item's own URL, then the server address with
// the panel's port, then the provider table.
std::optional<Url> hosting_url(const VaultItemSummary& summary, const VaultItemSecret& secret) {
  if (auto url = parse_optional_web_url(summary.primaryURL)) return url;
  const auto* hosting = std::get_if<HostingDetails>(&secret.details);
  if (!hosting) return std::nullopt;
  const std::string_view server_ip = trimmed(hosting->serverIP);
  if (!server_ip.empty()) {
    UrlText panel("https://");
    panel.append(server_ip);
    panel.append(panel_port(hosting->panelType.view()));
    return parse_web_url(panel.view());
  }
  SecretText lowered;
  append_ascii_lower(lowered, hosting->providerName.view());
  // The space keeps a keyword from forming across the two fields: provider "a" and title "ws"
  // would otherwise read as "aws".
  lowered.push_back(' ');
  append_ascii_lower(lowered, summary.title);
  return sign_in_page_for(hosting_sign_in_pages, lowered.view());
}

// The title is searched even when the details are of another type; the platform is only added when
// there is one. Both go into one text, so the row order of the table and not the field decides
// between two matches.
std::optional<Url> social_url(const VaultItemSummary& summary, const VaultItemSecret& secret) {
  if (auto url = parse_optional_web_url(summary.primaryURL)) return url;
  SecretText lowered;
  append_ascii_lower(lowered, summary.title);
  if (const auto* social = std::get_if<SocialMediaDetails>(&secret.details)) {
    lowered.push_back(' ');
    append_ascii_lower(lowered, social->platform.view());
  }
  return sign_in_page_for(social_sign_in_pages, lowered.view());
}

// Falls back step by step: primary URL, then the first additional URL, then the title. Later
// additional URLs are not tried when the first fails to parse.
std::optional<Url> item_url(const VaultItemSummary& summary, const VaultItemSecret& secret) {
  if (auto url = parse_optional_web_url(summary.primaryURL)) return url;
  if (const auto* login = std::get_if<LoginDetails>(&secret.details);
      login && !login->additionalURLs.empty()) {
    if (auto url = parse_web_url(login->additionalURLs.front().view())) return url;
  }
  const std::string_view title = unicode::trim_white_space(summary.title);
  // A title counts as an address only with a dot and no inner space: "example.com" passes, while
  // "Dr. Smith" and "Mailbox" do not. The trim beforehand keeps outer spaces from ruling a title
  // out.
  if (title.find('.') != std::string_view::npos && title.find(' ') == std::string_view::npos) {
    return parse_web_url(title);
  }
  return std::nullopt;
}

// Derives both host facts from one lowered hostname, while the action's url keeps the full address
// with path and query.
SmartLoginAction web_login(const Url& url, std::string_view button) {
  std::string host;
  append_ascii_lower(host, url.hostname());
  WebLoginAction action;
  action.url = SecretText(url.href().view());
  action.domainHost = registrable_domain(host);
  // Uses the full host and not the shortened domainHost. The list holds "signin.aws.amazon.com",
  // which registrable_domain cuts to "amazon.com", and that would no longer match.
  action.isTwoStepFlow = is_two_step_login_domain(host);
  action.buttonTitle = std::string(button);
  return action;
}

std::optional<SmartLoginAction> web_login_or_none(const std::optional<Url>& url,
                                                  std::string_view button) {
  if (!url) return std::nullopt;
  return web_login(*url, button);
}

// True only for four dot-separated decimal numbers from 0 to 255. "1.2.3" fails on the count, and
// a trailing dot fails because it leaves an empty fifth label.
bool is_ipv4_literal(std::string_view host) {
  std::size_t labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The limit of three digits also bounds the sum below to 999, so value cannot overflow however
    // long the host is.
    if (label.empty() || label.size() > 3) return false;
    unsigned value = 0;
    for (char c : label) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels == 4;
}

// Visitor for write_smart_login_action with one overload per kind of action. It holds a reference
// to the writer, so it must not outlive it.
struct ActionWriter {
  json::Writer& writer;

  void text(std::string_view key, std::string_view value) const {
    writer.key(key);
    writer.string(value);
  }
  // Opens the object and writes its "kind" first; each overload must close it with end_object
  // after its last field.
  void kind(std::string_view name) const {
    writer.begin_object();
    text("kind", name);
  }

  void operator()(const WebLoginAction& a) const {
    kind("webLogin");
    text("url", a.url.view());
    text("domainHost", a.domainHost);
    writer.key("isTwoStepFlow");
    writer.boolean(a.isTwoStepFlow);
    text("buttonTitle", a.buttonTitle);
    writer.end_object();
  }
  void operator()(const SshTerminalAction& a) const {
    kind("sshTerminal");
    text("host", a.host.view());
    writer.key("port");
    writer.integer(a.port);
    text("username", a.username.view());
    text("buttonTitle", a.buttonTitle);
    writer.end_object();
  }
  void operator()(const DatabaseCliAction& a) const {
    kind("databaseCli");
    text("engine", database_engine_name(a.engine));
    text("host", a.host.view());
    writer.key("port");
    writer.integer(a.port);
    text("databaseName", a.databaseName.view());
    text("username", a.username.view());
    // The key is written in both cases, with null for an absent address, so a reader can count on
    // finding it.
    writer.key("webAdminUrl");
    if (a.webAdminUrl) {
      writer.string(a.webAdminUrl->view());
    } else {
      writer.null();
    }
    text("buttonTitle", a.buttonTitle);
    writer.end_object();
  }
  void operator()(const WifiJoinAction& a) const {
    kind("wifiJoin");
    text("ssid", a.ssid.view());
    text("buttonTitle", a.buttonTitle);
    writer.end_object();
  }
};

}  // namespace

std::optional<Url> parse_web_url(std::string_view text) {
  const std::string_view trimmed_text = unicode::trim_white_space(text);
  if (trimmed_text.empty()) return std::nullopt;
  for (std::string_view prefix : non_web_prefixes) {
    if (starts_with_ignoring_ascii_case(trimmed_text, prefix)) return std::nullopt;
  }
  std::optional<Url> url;
  if (starts_with_ignoring_ascii_case(trimmed_text, "http://") ||
      starts_with_ignoring_ascii_case(trimmed_text, "https://")) {
    url = parse_url(trimmed_text);
  } else if (trimmed_text.find_first_of(".:") != std::string_view::npos ||
             starts_with_ignoring_ascii_case(trimmed_text, "localhost")) {
    UrlText with_scheme("https://");
    with_scheme.append(trimmed_text);
    url = parse_url(with_scheme.view());
  }
  // Launchers hand the result to a browser, so nothing but a web scheme may come out.
  if (url && url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  return url;
}

std::optional<Url> parse_optional_web_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_web_url(*text);
}

// Shortens a host to its last two labels, or three under the listed country suffixes:
// "login.example.com" gives "example.com", and "login.example.co.uk" gives "example.co.uk". This
// is a short fixed list, so a name under another two-part suffix keeps just two labels.
std::string registrable_domain(std::string_view host) {
  std::string_view rest = unicode::trim_white_space(host);
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  std::string lowered;
  append_ascii_lower(lowered, rest);

  // Address literals have no domain to shorten; their last labels would make different
  // addresses look alike ("192.168.0.1" and "10.0.0.1" both "0.1").
  if (is_ipv4_literal(lowered) || (lowered.starts_with('[') && lowered.ends_with(']'))) {
    return lowered;
  }

  // The labels are views into lowered, which must not change until the domain has been joined.
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = lowered.find('.', start);
    labels.push_back(std::string_view(lowered).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" is returned whole. This also guarantees that at least two
  // labels exist below.
  if (labels.size() < 2) return lowered;
  // keep becomes 3 only when there are three labels or more, so the subtraction that computes
  // first cannot wrap below zero.
  std::size_t keep = 2;
  if (labels.size() >= 3) {
    for (std::string_view suffix : three_label_suffixes) {
      if (lowered.ends_with(suffix)) keep = 3;
    }
  }
  std::string domain;
  const std::size_t first = labels.size() - keep;
  for (std::size_t i = first; i < labels.size(); ++i) {
    if (i > first) domain.push_back('.');
    domain.append(labels[i]);
  }
  return domain;
}

// Matches a listed domain itself or a subdomain of it, ignoring ASCII case.
bool is_two_step_login_domain(std::string_view host) {
  std::string lowered;
  append_ascii_lower(lowered, host);
  for (std::string_view domain : two_step_login_domains) {
    if (lowered == domain) return true;
    // The dot test stops lookalikes: "mail.google.com" has a dot at index 15 - 10 - 1 = 4 and
    // matches, while "notgoogle.com" has a "t" there and does not. The size test comes first
    // because it keeps that index from wrapping.
    if (lowered.size() > domain.size() && lowered.ends_with(domain) &&
        lowered[lowered.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Picks the action by category and fills it from the details. The result is empty when the details
// are of another type than the category expects and no address can be found, or when the needed
// host or network name is blank. The item's password is never read here, so no action carries it.
std::optional<SmartLoginAction> build_smart_login_action(const VaultItemSummary& summary,
                                                         const VaultItemSecret& secret) {
  switch (summary.category) {
    case ItemCategory::Hosting:
      return web_login_or_none(hosting_url(summary, secret), panel_button);

    case ItemCategory::ServerSsh: {
      const auto* ssh = std::get_if<ServerSSHDetails>(&secret.details);
      if (!ssh || trimmed(ssh->host).empty()) return std::nullopt;
      SshTerminalAction action;
      action.host = SecretText(trimmed(ssh->host));
      // A port of zero or below counts as not set and becomes 22.
      action.port = ssh->port > 0 ? ssh->port : default_ssh_port;
      action.username = SecretText(trimmed(ssh->username));
      action.buttonTitle = std::string(ssh_button);
      return action;
    }

    case ItemCategory::Database: {
      const auto* database = std::get_if<DatabaseDetails>(&secret.details);
      if (!database || trimmed(database->host).empty()) return std::nullopt;
      DatabaseCliAction action;
      action.engine = database->engine;
      action.host = SecretText(trimmed(database->host));
      action.port = database->port;
      action.databaseName = SecretText(trimmed(database->databaseName));
      action.username = SecretText(trimmed(database->username));
      // For a database the primary URL is only an extra: when it is missing or not a web address,
      // the action is still built and webAdminUrl stays unset.
      if (const auto admin = parse_optional_web_url(summary.primaryURL)) {
        action.webAdminUrl = SecretText(admin->href().view());
      }
      action.buttonTitle = std::string(database_button);
      return action;
    }

    case ItemCategory::SocialMedia:
      return web_login_or_none(social_url(summary, secret), login_button);

    case ItemCategory::Wifi: {
      const auto* wifi = std::get_if<WifiDetails>(&secret.details);
      if (!wifi) return std::nullopt;
      std::string_view ssid = trimmed(wifi->ssid);
      // An item without a network name uses its title as one; only when both are blank is there no
      // action.
      if (ssid.empty()) ssid = unicode::trim_white_space(summary.title);
      if (ssid.empty()) return std::nullopt;
      WifiJoinAction action;
      action.ssid = SecretText(ssid);
      action.buttonTitle = std::string(wifi_button);
      return action;
    }

    // These categories share the generic address lookup after the switch. They are listed without
    // a default label so that a compiler can warn when an enumerator is not handled.
    case ItemCategory::Login:
    case ItemCategory::ApiEnv:
    case ItemCategory::BankCard:
    case ItemCategory::CryptoWallet:
    case ItemCategory::IdentityDoc:
    case ItemCategory::SoftwareLicense:
    case ItemCategory::SecureNote:
      break;
  }
  return web_login_or_none(item_url(summary, secret), login_button);
}

// The active alternative of the variant selects the overload, and so the "kind" that is written.
void write_smart_login_action(json::Writer& writer, const SmartLoginAction& action) {
  std::visit(ActionWriter{writer}, action);
}

}  // namespace korvala
