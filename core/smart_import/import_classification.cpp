// Import classification: the derived values of a login candidate, then the six rules in
// their fixed order (wallet, database, server, hosting, API key, social account).
#include "korvala/smart_import/import_classification.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "import_internal.h"
#include "korvala/common/parse_unsigned.h"
#include "korvala/smart_import/import_file.h"
#include "korvala/unicode/unicode.h"
#include "korvala/url/url.h"

namespace korvala {

namespace {

using import_detail::ascii_lower;
using import_detail::contains;

// Web domains of cryptocurrency exchanges; hay containing one makes a wallet.
constexpr std::array<std::string_view, 4> exchange_domains = {
    "binance.com",   // the largest exchange by volume
    "coinbase.com",  // the large US exchange
    "kraken.com",    // a long-standing US and EU exchange
    "bybit.com",     // a large derivatives exchange
};

// Looked up as substrings of the lower-cased hay, so entries must be lower case. The exchange
// domains are listed one by one: a new one in exchange_domains has no effect until it is added
// here too and the size is raised.
constexpr std::array<std::string_view, 12> crypto_keywords = {
    "metamask",
    "phantom",
    "trustwallet",
    "ledger",
    "trezor",
    "rabby",
    exchange_domains[0],
    exchange_domains[1],
    exchange_domains[2],
    exchange_domains[3],
    "seed phrase",
    "mnemonic",
};

// Web domains of hosting, DNS and domain-registration providers.
constexpr std::array<std::string_view, 14> hosting_domains = {
    "hostinger.com",     // shared and cloud hosting
    "godaddy.com",       // domains and shared hosting
    "namecheap.com",     // domain registrar with hosting
    "bluehost.com",      // shared WordPress hosting
    "siteground.com",    // managed WordPress hosting
    "hostgator.com",     // shared hosting
    "dreamhost.com",     // shared hosting and VPS
    "digitalocean.com",  // cloud servers
    "vultr.com",         // cloud servers
    "linode.com",        // cloud servers
    "hetzner.com",       // dedicated and cloud servers
    "cloudflare.com",    // DNS and CDN
    "matbao.net",        // Vietnamese registrar and hosting
    "tenten.vn",         // Vietnamese registrar and hosting
};

// Token prefixes of vendors' secret keys, lower-cased: the password is compared in lower
// case.
constexpr std::array<std::string_view, 8> token_prefixes = {
    "sk_live_",     // payment service, live secret key
    "sk_test_",     // payment service, test secret key
    "sk-proj-",     // AI service, project key
    "ghp_",         // source-code hosting, personal access token
    "github_pat_",  // source-code hosting, fine-grained token
    "akia",         // cloud provider, access key id
    "xoxb-",        // team chat, bot token
    "sg.",          // e-mail delivery, API key
};

// Domains are lower case, and the label before the first dot doubles as the word that a title may
// consist of.
struct SocialBrand {
  std::string_view platform;
  std::array<std::string_view, 2> domains;  // an empty second one: the brand has one
};
// Order matters where a host fits one brand and the title another: the earlier row wins.
constexpr std::array<SocialBrand, 12> social_brands = {{
    {"Google", {"google.com", "gmail.com"}},     // search, mail
    {"Facebook", {"facebook.com", "fb.com"}},    // main, short
    {"Apple ID", {"apple.com", "icloud.com"}},   // company, cloud
    {"TikTok", {"tiktok.com", ""}},              // short videos
    {"Instagram", {"instagram.com", ""}},        // photo sharing
    {"X (Twitter)", {"x.com", "twitter.com"}},   // current, former
    {"Zalo", {"zalo.me", ""}},                   // messenger
    {"Telegram", {"telegram.org", ""}},          // messenger
    {"Discord", {"discord.com", ""}},            // chat
    {"LinkedIn", {"linkedin.com", ""}},          // professional network
    {"GitHub", {"github.com", ""}},              // code hosting
    {"Microsoft", {"live.com", "outlook.com"}},  // consumer accounts, mail
}};

// Compared with the whole lower-cased user name, not searched for inside it.
constexpr std::array<std::string_view, 7> server_users = {
    "root", "ubuntu", "ec2-user", "debian", "centos", "rocky", "fedora",
};
// The spaces are part of the words: a title that is just "vps" is no match.
constexpr std::array<std::string_view, 6> server_title_words = {
    "ssh ", " vps", "vps ", "bastion", "proxmox", "esxi",
};
// Used in two ways: such a port makes an entry hosting, and it keeps an IPv4 address with a server
// user from being taken for a server on that evidence.
constexpr std::array<std::uint16_t, 9> panel_ports = {2082, 2083, 2086, 2087, 2222,
                                                      7800, 8090, 8443, 8888};
// Closes the opening line of a PEM private key of any type.
constexpr std::string_view pem_private_key_marker = "PRIVATE KEY-----";

// Plain substring search with no word boundaries, and case-sensitive, so callers pass text that is
// already lower-cased.
template <class List>
bool contains_any(std::string_view text, const List& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// "m.facebook.com" and "facebook.com.vn" are Facebook; "shopx.com" is not X.
bool host_has_domain(std::string_view low_host, std::string_view domain) {
  // Dots at both ends force a match on whole labels: ".m.facebook.com." contains ".facebook.com.",
  // but ".shopx.com." does not contain ".x.com.".
  std::string dotted_host = ".";
  dotted_host.append(low_host).push_back('.');
  std::string dotted_domain = ".";
  dotted_domain.append(domain).push_back('.');
  return contains(dotted_host, dotted_domain);
}

bool is_ipv4_host(std::string_view host) {
  std::size_t parts = 0;
  for (;;) {
    const std::size_t dot = host.find('.');
    if (!parse_unsigned<std::uint8_t>(host.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    host.remove_prefix(dot + 1);
  }
}

// Values worked out once and shared by all six rules. The low_ fields and hay serve comparisons,
// while the fields in original case are what gets stored in the new details.
struct Candidate {
  std::string title;
  std::string low_title;
  SecretText low_url;
  SecretText user;
  SecretText low_user;
  SecretText hay;
  std::optional<Url> parsed;
  std::string host;
  std::string low_host;
  std::optional<std::uint16_t> port;
  bool ipv4_host = false;
  bool panel_port = false;
  bool pem_marker = false;
  // Words that merely have the shape of seed words. classify_wallet judges them by their number.
  std::vector<SecretText> seed_words;
};

// Has to run before the rules, because the user name is read from the login details that a
// matching rule replaces.
Candidate derive(const FullVaultItem& item) {
  const VaultItemSecret& secret = item.secret;
  Candidate c;
  c.title = std::string(unicode::trim_white_space(item.summary.title));
  c.low_title = unicode::to_lower(c.title);
  const std::string_view url =
      item.summary.primaryURL ? std::string_view(*item.summary.primaryURL) : std::string_view();
  c.low_url = ascii_lower(url);
  c.user = import_detail::trimmed(details_primary_text(secret).view());
  c.low_user = ascii_lower(c.user.view());
  // The spaces between title, URL and notes stop a title ending in "meta" and a URL starting with
  // "mask" from forming a keyword together. The user name and the password are not part of hay.
  c.hay.append(c.low_title);
  c.hay.push_back(' ');
  c.hay.append(c.low_url.view());
  c.hay.push_back(' ');
  unicode::append_lower(c.hay, secret.notes.view());

  c.parsed = parse_url(url);
  // Exports often hold a bare "example.com/login", which gets a second try as an https address.
  if (!c.parsed) {
    UrlText with_scheme("https://");
    with_scheme.append(url);
    c.parsed = parse_url(with_scheme.view());
  }
  if (c.parsed) {
    c.host = std::string(c.parsed->hostname());
    c.port = c.parsed->port();
  }
  c.low_host = std::string(ascii_lower(c.host).view());
  c.ipv4_host = is_ipv4_host(c.host);
  // An unset port compares unequal to every number, so a URL without a port leaves this false.
  for (std::uint16_t p : panel_ports) c.panel_port = c.panel_port || c.port == p;
  // Searched in the original text, since the marker is upper case and would not be found in the
  // lower-cased hay.
  c.pem_marker = contains(secret.notes.view(), pem_private_key_marker) ||
                 contains(secret.password.view(), pem_private_key_marker);

  // The password is looked at only when the notes are empty; words from the two are not added
  // together.
  const std::string_view words =
      secret.notes.empty() ? secret.password.view() : secret.notes.view();
  std::size_t position = 0;
  while (auto word = next_seed_phrase_word(words, position))
    c.seed_words.push_back(std::move(*word));
  return c;
}

// Goes by the number of words, using the lengths a BIP-39 phrase can have, or by a keyword. Twelve
// words in the notes are enough without a keyword; thirteen words with "metamask" in the title
// also make a wallet, but one without seed words.
bool classify_wallet(FullVaultItem& item, Candidate& c) {
  const std::size_t count = c.seed_words.size();
  const bool by_words = count == 12 || count == 15 || count == 18 || count == 21 || count == 24;
  if (!by_words && !contains_any(c.hay.view(), crypto_keywords)) return false;
  CryptoWalletDetails details;
  details.networkOrWalletName = c.title.empty() ? SecretText("Crypto Wallet") : SecretText(c.title);
  details.publicAddress = c.user;
  // Moves the words out of the candidate, which is why this rule takes it non-const. No later rule
  // sees the emptied list, since a match ends the chain.
  if (by_words) details.seedWords = std::move(c.seed_words);
  item.summary.category = ItemCategory::CryptoWallet;
  item.summary.requiresStepUpAuth = true;
  item.secret.details = std::move(details);
  return true;
}

// A row holds if its text test or its port test does, so a nonzero port counts for every kind.
struct DatabaseTest {
  enum class Kind { UrlPrefix, UrlContains, TitleContains, PortOnly } kind;
  std::string_view text;
  std::uint16_t port;  // 0: the test looks at no port
  DatabaseEngine engine;
};
// First row that holds wins.
constexpr std::array<DatabaseTest, 13> database_tests = {{
    {DatabaseTest::Kind::UrlPrefix, "postgres://", 0, DatabaseEngine::Postgresql},
    {DatabaseTest::Kind::UrlPrefix, "postgresql://", 5432, DatabaseEngine::Postgresql},
    {DatabaseTest::Kind::TitleContains, "postgres", 0, DatabaseEngine::Postgresql},
    {DatabaseTest::Kind::UrlPrefix, "mysql://", 3306, DatabaseEngine::Mysql},
    {DatabaseTest::Kind::TitleContains, "mysql", 0, DatabaseEngine::Mysql},
    {DatabaseTest::Kind::UrlContains, "phpmyadmin", 0, DatabaseEngine::Mysql},
    {DatabaseTest::Kind::UrlPrefix, "mongodb://", 0, DatabaseEngine::Mongodb},
    {DatabaseTest::Kind::UrlPrefix, "mongodb+srv://", 27017, DatabaseEngine::Mongodb},
    {DatabaseTest::Kind::TitleContains, "mongodb", 0, DatabaseEngine::Mongodb},
    {DatabaseTest::Kind::UrlPrefix, "redis://", 6379, DatabaseEngine::Redis},
    {DatabaseTest::Kind::TitleContains, "redis", 0, DatabaseEngine::Redis},
    {DatabaseTest::Kind::PortOnly, "", 1433, DatabaseEngine::Sqlserver},
    {DatabaseTest::Kind::TitleContains, "sql server", 0, DatabaseEngine::Sqlserver},
}};

// Fills in the port when the URL gives none. Mariadb has a case here although no row of
// database_tests yields it.
std::int32_t default_database_port(DatabaseEngine engine) {
  switch (engine) {
    case DatabaseEngine::Postgresql:
      return 5432;
    case DatabaseEngine::Mysql:
    case DatabaseEngine::Mariadb:
      return 3306;
    case DatabaseEngine::Mongodb:
      return 27017;
    case DatabaseEngine::Redis:
      return 6379;
    case DatabaseEngine::Sqlserver:
      return 1433;
  }
  return 0;
}

bool classify_database(FullVaultItem& item, const Candidate& c) {
  const DatabaseTest* match = nullptr;
  for (const DatabaseTest& test : database_tests) {
    // Port 0 marks a row without a port test, so such a row can hold by its text alone.
    bool holds = test.port != 0 && c.port == test.port;
    switch (test.kind) {
      case DatabaseTest::Kind::UrlPrefix:
        holds = holds || c.low_url.view().starts_with(test.text);
        break;
      case DatabaseTest::Kind::UrlContains:
        holds = holds || contains(c.low_url.view(), test.text);
        break;
      case DatabaseTest::Kind::TitleContains:
        holds = holds || contains(c.low_title, test.text);
        break;
      // Nothing to add: the port comparison above has already decided.
      case DatabaseTest::Kind::PortOnly:
        break;
    }
    if (holds) {
      match = &test;
      break;
    }
  }
  if (match == nullptr) return false;

  DatabaseDetails details;
  details.engine = match->engine;
  // The host is empty when a title alone made the match and no URL could be parsed.
  details.host = c.host.empty() ? SecretText("127.0.0.1") : SecretText(c.host);
  details.port = c.port ? std::int32_t{*c.port} : default_database_port(match->engine);
  if (c.parsed) {
    // Kept in a named variable because path is a view into it. Slashes are then cut from both
    // ends, so "/shop/" gives the database name "shop".
    const UrlText pathname = c.parsed->pathname();
    std::string_view path = pathname.view();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    details.databaseName = SecretText(path);
  }
  details.username = c.user;
  // A fixed starting value; options in the URL's query are not consulted.
  details.sslMode = "require";
  details.readOnlyReplicaHost = SecretText();
  item.summary.category = ItemCategory::Database;
  // A substring test, so "db-production" counts as well. For other databases the flag keeps the
  // value it came with.
  if (contains(c.low_host, "prod") || contains(c.low_title, "prod")) {
    item.summary.requiresStepUpAuth = true;
  }
  item.secret.details = std::move(details);
  return true;
}

bool classify_server(FullVaultItem& item, const Candidate& c) {
  bool server_user = false;
  for (std::string_view name : server_users) server_user = server_user || c.low_user.view() == name;
  const bool holds = c.low_url.view().starts_with("ssh://") ||
                     c.low_url.view().starts_with("sftp://") || c.pem_marker || c.port == 22 ||
                     (c.ipv4_host && !c.panel_port && server_user) ||
                     contains_any(c.low_title, server_title_words);
  if (!holds) return false;
  ServerSSHDetails details;
  details.host = SecretText(c.host);
  details.port = c.port ? std::int32_t{*c.port} : 22;
  details.username = c.user.empty() ? SecretText("root") : c.user;
  // Copies the whole notes, not just the key block. A key found in the password stays in the
  // password field and still turns on step-up below.
  details.privateKeyPEM =
      contains(item.secret.notes.view(), pem_private_key_marker) ? item.secret.notes : SecretText();
  item.summary.category = ItemCategory::ServerSsh;
  if (c.pem_marker || c.low_user.view() == "root") item.summary.requiresStepUpAuth = true;
  item.secret.details = std::move(details);
  return true;
}

// Called once classify_hosting has matched, so it must name something, and "cPanel" is what
// remains. Earlier tests win: port 2087 gives "WHM" even if the notes mention "plesk".
std::string_view panel_label(const Candidate& c) {
  const std::string_view hay = c.hay.view();
  const std::string_view url = c.low_url.view();
  if (c.port == 2087 || contains(hay, "whm")) return "WHM";
  if (c.port == 2222 || contains(hay, "directadmin")) return "DirectAdmin";
  if (c.port == 8443 || contains(hay, "plesk")) return "Plesk";
  if (contains(hay, "cloudflare")) return "Cloudflare";
  if (contains(url, "wp-admin") || contains(url, "wp-login")) return "WordPress Admin";
  return "cPanel";
}

// The provider domains are searched in hay, so a mention in the title or notes counts as much as
// the URL itself.
bool classify_hosting(FullVaultItem& item, const Candidate& c) {
  const bool holds = c.panel_port || contains(c.low_url.view(), "/wp-admin") ||
                     contains(c.low_url.view(), "/wp-login") ||
                     contains_any(c.hay.view(), hosting_domains);
  if (!holds) return false;
  HostingDetails details;
  details.providerName = SecretText(c.host);
  details.panelType = SecretText(panel_label(c));
  details.panelUsername = c.user;
  // Filled only from an address written in the URL; a host name is not resolved.
  details.serverIP = c.ipv4_host ? SecretText(c.host) : SecretText();
  details.ftpPort = 21;
  item.summary.category = ItemCategory::Hosting;
  item.secret.details = std::move(details);
  return true;
}

// Matches on a known key prefix in the password or, failing that, on notes that look like an env
// file, meaning at least two lines with "=".
bool classify_api(FullVaultItem& item, const Candidate& c) {
  const SecretText low_password = ascii_lower(item.secret.password.view());
  bool holds = false;
  for (std::string_view prefix : token_prefixes) {
    holds = holds || low_password.view().starts_with(prefix);
  }
  if (!holds) {
    std::size_t lines_with_equals = 0;
    std::string_view notes = item.secret.notes.view();
    // For "A=1\nB=2" the first pass counts "A=1" and cuts through the line break, and the second
    // finds no break, counts the rest and empties the view.
    while (!notes.empty()) {
      const std::size_t end = notes.find('\n');
      if (contains(notes.substr(0, end), "=")) ++lines_with_equals;
      notes.remove_prefix(end == std::string_view::npos ? notes.size() : end + 1);
    }
    holds = lines_with_equals >= 2;
  }
  if (!holds) return false;
  ApiEnvDetails details;
  details.provider = SecretText(c.title);
  // The "_test_" check reads the password as typed, so a key starting with "sk_test_" gives "dev"
  // whatever the title says.
  details.environment =
      contains(c.low_title, "dev") || contains(item.secret.password.view(), "_test_") ? "dev"
                                                                                      : "prod";
  details.publicKey = c.user;
  // A copy: the password also stays in the item's own password field.
  details.secretKey = item.secret.password;
  details.envVars = parse_env_text(item.secret.notes.view());
  item.summary.category = ItemCategory::ApiEnv;
  item.summary.requiresStepUpAuth = true;
  item.secret.details = std::move(details);
  return true;
}

// The last rule, so an item that fails here keeps its Login category and details. The host matches
// by whole labels, but a title must equal the brand word: "Facebook" matches by title, "Facebook
// work" does not.
bool classify_social(FullVaultItem& item, const Candidate& c) {
  const SocialBrand* match = nullptr;
  for (const SocialBrand& brand : social_brands) {
    for (std::string_view domain : brand.domains) {
      // Without this, the empty second domain would give an empty brand word, and a login with no
      // title would match it.
      if (domain.empty()) continue;
      // "google.com" gives "google".
      const std::string_view brand_word = domain.substr(0, domain.find('.'));
      if (host_has_domain(c.low_host, domain) || c.low_title == brand_word) match = &brand;
    }
    if (match != nullptr) break;
  }
  if (match == nullptr) return false;
  SocialMediaDetails details;
  details.platform = SecretText(match->platform);
  details.handleOrUsername = c.user;
  // The user name is taken as the e-mail address only if it contains "@"; it is kept as the handle
  // either way.
  details.registeredEmail = contains(c.user.view(), "@") ? c.user : SecretText();
  item.summary.category = ItemCategory::SocialMedia;
  item.secret.details = std::move(details);
  return true;
}

}  // namespace

// Returns one word per call and moves position past it, so the caller starts at 0 and passes the
// same variable until nothing comes back. Pieces that do not qualify are skipped without ending
// the search: in "1. abandon" the "1." trims to nothing and "abandon" is returned.
std::optional<SecretText> next_seed_phrase_word(std::string_view text, std::size_t& position) {
  const auto is_ascii_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  while (position < text.size()) {
    // The next piece between white space.
    std::size_t start = position;
    while (start < text.size()) {
      // Decoding advances a copy, so start stays on the first character that is not white space.
      std::size_t after = start;
      if (!unicode::is_white_space(unicode::decode_next(text, after))) break;
      start = after;
    }
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t after = end;
      if (unicode::is_white_space(unicode::decode_next(text, after))) break;
      end = after;
    }
    // Set before the piece is trimmed and judged, so a rejected piece is not read again and the
    // loop moves on.
    position = end;
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && !is_ascii_letter(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && !is_ascii_letter(piece.back())) piece.remove_suffix(1);
    // The length is in bytes after trimming, so "apple," counts as five. Only the ends were
    // trimmed: a piece such as "don't" keeps its apostrophe and passes.
    if (piece.size() >= 3 && piece.size() <= 10) return ascii_lower(piece);
  }
  return std::nullopt;
}

// Only logins go through the rules; items of other categories keep theirs, and three of those
// categories gain step-up.
FullVaultItem classify_import_candidate(FullVaultItem item) {
  const ItemCategory category = item.summary.category;
  if (category != ItemCategory::Login) {
    if (category == ItemCategory::BankCard || category == ItemCategory::CryptoWallet ||
        category == ItemCategory::IdentityDoc) {
      item.summary.requiresStepUpAuth = true;
    }
  } else {
    // The || chain stops at the first rule that returns true. A rule that returns false has not
    // touched the item, so the next one starts from the same state.
    Candidate c = derive(item);
    (void)(classify_wallet(item, c) || classify_database(item, c) || classify_server(item, c) ||
           classify_hosting(item, c) || classify_api(item, c) || classify_social(item, c));
  }
  // Runs on both routes, after the category is final.
  import_detail::settle_imported_titles(item);
  return item;
}

}  // namespace korvala
