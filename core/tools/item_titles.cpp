// Item titles and subtitles from the category details, and the masked short host of a URL.
#include "korvala/tools/item_titles.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "korvala/common/parse_unsigned.h"
#include "korvala/unicode/unicode.h"
#include "korvala/url/url.h"

namespace korvala {

namespace {

// Fills in the title and subtitle of an item summary from its category details, and shortens hosts
// for display. normalize_item_titles decides once whether the present title is a placeholder, then
// visits the details with Titles, which writes through a reference into the summary. Secure notes
// take a separate path because their text lies outside the details variant. Hosts pass through
// extract_host_from_url, which masks the front of IP addresses, while card, document and long
// wallet numbers are cut to their last characters by the visitor itself.
constexpr std::string_view middle_dot_separator = " · ";  // U+00B7
constexpr std::string_view two_bullets = "••";            // U+2022
constexpr std::string_view three_bullets = "•••";
constexpr std::string_view four_bullets = "••••";
constexpr std::string_view ellipsis = "…";  // U+2026
// Counted in code points, so the cut never falls inside a multi-byte character.
constexpr std::size_t note_subtitle_characters = 48;

std::string_view trimmed(std::string_view text) noexcept { return unicode::trim_white_space(text); }
std::string_view trimmed(const SecretText& text) noexcept {
  return unicode::trim_white_space(text.view());
}

// Separators go only between parts that are present: "a", "" and "b" give "a · b", and all-empty
// input gives an empty text. The parts are views and need to live only for the call.
std::string join_non_empty(std::initializer_list<std::string_view> parts,
                           std::string_view separator = middle_dot_separator) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// The first / last `n` characters (scalar values) of a text.
std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (auto it = unicode::CodePoints(text).begin(); it != unicode::CodePoints(text).end(); ++it) {
    // The character after the first n marks the end of the cut. With n = 2 and "añb" the offsets
    // are 0, 1 and 3, so the first 3 bytes are kept.
    if (seen++ == n) return text.substr(0, it.offset());
  }
  return text;
}
std::string_view last_characters(std::string_view text, std::size_t n) {
  const std::size_t total = unicode::count_code_points(text);
  if (total <= n) return text;
  // For 7 characters and n = 4, three are skipped and the text is cut at the offset of the fourth.
  std::size_t skip = total - n;
  for (auto it = unicode::CodePoints(text).begin(); it != unicode::CodePoints(text).end(); ++it) {
    if (skip-- == 0) return text.substr(it.offset());
  }
  // Reached when n is 0: the loop ends before the skip count runs out.
  return {};
}

// An empty title or one of the generated forms, such as "New Login", may be replaced; other titles
// are kept as typed.
bool is_placeholder_title(std::string_view title) {
  const std::string_view t = trimmed(title);
  return t.empty() || (t.starts_with("Mục ") && t.ends_with(" mới")) || t.starts_with("New ");
}

// Returns at least one part, and neighbouring separators give empty parts: "a..b" becomes "a", ""
// and "b". The parts view the input, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string host_or_empty(const std::optional<std::string>& host) { return host.value_or(""); }

// A URL with an empty host ("file:///x") leaves an empty host text; titles treat it as none.
std::optional<std::string> non_empty(std::optional<std::string> host) {
  if (host && host->empty()) return std::nullopt;
  return host;
}

// Titles and subtitles of one variant; `title` is written only when it was a placeholder.
struct Titles {
  // A reference, which lets the const methods below change the summary.
  VaultItemSummary& summary;
  // Fixed before the first write, so storing a new title does not alter the decision.
  bool placeholder;

  void title(std::string text) const {
    if (placeholder) summary.title = std::move(text);
  }
  void subtitle(std::string text) const { summary.subtitle = std::move(text); }
  bool has_own_subtitle() const { return !trimmed(summary.subtitle).empty(); }

  // The title is the host, else the username, else a fixed text. Unlike most categories, a login
  // keeps a subtitle it already has.
  void operator()(const LoginDetails& d) const {
    const std::string host = host_or_empty(host_of_optional_url(summary.primaryURL));
    const std::string_view user = trimmed(d.username);
    title(!host.empty() ? host : !user.empty() ? std::string(user) : std::string("Web Account"));
    if (!has_own_subtitle()) subtitle(join_non_empty({user, host}));
  }

  void operator()(const HostingDetails& d) const {
    // The server address wins over the item's URL; either one arrives here already masked if it is
    // an IP address.
    std::optional<std::string> host = non_empty(extract_host_from_url(d.serverIP.view()));
    if (!host) host = non_empty(host_of_optional_url(summary.primaryURL));
    const std::string_view provider = trimmed(d.providerName);
    const std::string_view panel = trimmed(d.panelType);
    if (!provider.empty()) {
      title(host ? concat({provider, " (", *host, ")"}) : concat({"Hosting ", provider}));
    } else {
      // Without a provider the panel type leads the title, with "Hosting" standing in for a
      // missing panel.
      title(host ? concat({panel.empty() ? "Hosting" : panel, " ", *host}) : "Hosting Web");
    }
    subtitle(join_non_empty({panel, trimmed(d.panelUsername), host_or_empty(host)}));
  }

  void operator()(const ServerSSHDetails& d) const {
    const std::optional<std::string> host = non_empty(extract_host_from_url(d.host.view()));
    const std::string_view user = trimmed(d.username);
    // Only a port that differs from the SSH default is shown: 2222 gives ":2222", while 22 and 0
    // give nothing. A port typed into the host itself has already been cut off.
    const std::string port_suffix =
        d.port != 22 && d.port >= 1 ? ":" + std::to_string(d.port) : std::string();
    if (host) {
      title(concat({"VPS ", *host, port_suffix}));
      subtitle(user.empty() ? concat({*host, port_suffix})
                            : concat({user, " @ ", *host, port_suffix}));
    } else {
      title(concat({"Server SSH (", user.empty() ? "root" : user, ")"}));
      // With neither host nor user the existing subtitle stays.
      if (!user.empty()) subtitle(concat({user, port_suffix}));
    }
    const std::string_view typed_host = trimmed(d.host);
    // An item without a URL takes over the host as typed, trimmed but unmasked, since this field
    // is not a display text.
    if ((!summary.primaryURL || summary.primaryURL->empty()) && !typed_host.empty()) {
      summary.primaryURL = std::string(typed_host);
    }
  }

  void operator()(const DatabaseDetails& d) const {
    const std::string host =
        extract_host_from_url(d.host.view()).value_or(std::string(d.host.view()));
    std::string engine;
    for (char c : database_engine_name(d.engine)) {
      // Upper-cases ASCII by hand, which keeps the result independent of the locale.
      engine.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    const std::string_view name = trimmed(d.databaseName);
    const std::string_view user = trimmed(d.username);
    title(!name.empty() ? concat({engine, middle_dot_separator, name})
                        : concat({engine, " (", host, ")"}));
    // Without a host the account part is dropped altogether, even if there is a user.
    const std::string account = host.empty()   ? std::string()
                                : user.empty() ? host
                                               : concat({user, "@", host});
    subtitle(join_non_empty({engine, name, account}));
  }

  void operator()(const SocialMediaDetails& d) const {
    const std::string_view platform = trimmed(d.platform);
    std::string_view handle = trimmed(d.handleOrUsername);
    // The registered email stands in for a missing handle in both title and subtitle.
    if (handle.empty()) handle = trimmed(d.registeredEmail);
    if (!platform.empty()) {
      title(handle.empty() ? std::string(platform) : concat({platform, " (", handle, ")"}));
    } else {
      title(handle.empty() ? std::string("Social Account") : std::string(handle));
    }
    subtitle(join_non_empty({platform, handle}));
  }

  void operator()(const ApiEnvDetails& d) const {
    const std::string_view provider = trimmed(d.provider);
    const std::string env = unicode::to_upper(trimmed(d.environment));
    const std::string_view slug = summary.projectSlug ? trimmed(*summary.projectSlug) : "";
    if (!slug.empty()) {
      // The project slug takes precedence over the provider: slug shop with environment prod gives
      // "shop [PROD]".
      title(concat({slug, " [", env.empty() ? "ENV" : env, "]"}));
    } else {
      title(provider.empty() ? std::string("API & .env") : concat({provider, " API"}));
    }
    const std::string env_part = env.empty() ? std::string() : concat({"[", env, "]"});
    const std::string slug_part = slug.empty() ? std::string() : concat({"slug: ", slug});
    // Only the number of variables is shown, none of their names or values.
    const std::string count_part =
        d.envVars.empty() ? std::string() : std::to_string(d.envVars.size()) + " vars";
    // `slug` views the summary, so the subtitle is built before it is stored.
    std::string built = join_non_empty({env_part, provider, slug_part, count_part});
    subtitle(std::move(built));
  }

  void operator()(const BankCardDetails& d) const {
    // The full number is collected in a SecretText; no more than its last four digits reach the
    // plain strings.
    SecretText digits;
    for (char c : d.cardNumber.view()) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // Spaces and dashes are already gone, so digits ending in 1234 give "•••• 1234". With fewer
    // than four digits the part is left out instead of showing the whole number.
    const std::string last4 =
        digits.size() >= 4 ? concat({four_bullets, " ", digits.view().substr(digits.size() - 4)})
                           : std::string();
    const std::string_view bank = trimmed(d.bankName);
    title(join_non_empty({bank.empty() ? "Bank Card" : bank, last4}, " "));
    subtitle(join_non_empty({bank, last4, trimmed(d.cardholderName)}));
  }

  void operator()(const CryptoWalletDetails& d) const {
    const std::string_view network = trimmed(d.networkOrWalletName);
    const std::string_view typed_address = trimmed(d.publicAddress);
    // 6 leading and 4 trailing characters are shown, so 11 is the shortest length at which the
    // ellipsis hides something; 10 or fewer are shown whole.
    const std::string address = unicode::count_code_points(typed_address) >= 11
                                    ? concat({first_characters(typed_address, 6), ellipsis,
                                              last_characters(typed_address, 4)})
                                    : std::string(typed_address);
    // The subtitle gives the count of seed words and not the words.
    const std::string words =
        d.seedWords.empty() ? std::string() : std::to_string(d.seedWords.size()) + " seed words";
    title(network.empty() ? std::string("Crypto Wallet") : std::string(network));
    subtitle(join_non_empty({network, address, words}));
  }

  void operator()(const IdentityDocDetails& d) const {
    const std::string_view type = trimmed(d.documentType);
    const std::string_view name = trimmed(d.fullName);
    const std::string_view typed_number = trimmed(d.documentNumber);
    // From 5 characters on, only the last four remain: "A12345" becomes "•••2345". Shorter numbers
    // are shown whole.
    const std::string number = unicode::count_code_points(typed_number) >= 5
                                   ? concat({three_bullets, last_characters(typed_number, 4)})
                                   : std::string(typed_number);
    // The outer trim removes the space left over when the type or the name is missing.
    title(std::string(trimmed(concat({type, " ", name}))));
    subtitle(join_non_empty({type, name, number}));
  }

  void operator()(const WifiDetails& d) const {
    const std::string_view ssid = trimmed(d.ssid);
    title(ssid.empty() ? std::string("Wi-Fi") : concat({"Wi-Fi ", ssid}));
    subtitle(ssid.empty() ? std::string(d.securityType.view())
                          : concat({"SSID: ", ssid, middle_dot_separator, d.securityType.view()}));
  }

  void operator()(const SoftwareLicenseDetails& d) const {
    const std::string_view name = trimmed(d.softwareName);
    const std::string_view version = trimmed(d.version);
    title(name.empty() ? std::string("Software License")
                       : std::string(trimmed(concat({name, " ", version}))));
    subtitle(join_non_empty({name, version, trimmed(d.licensedToEmail)}));
  }

  // std::visit needs an overload for every alternative, so this one must exist although
  // normalize_item_titles handles the marker before visiting.
  void operator()(const DetailsUnitMarker&) const {}  // the secure note needs the notes
};

// The note's first line becomes the subtitle unless there is one already.
void secure_note_titles(const Titles& titles, const SecretText& notes) {
  titles.title("Secure Note");
  if (titles.has_own_subtitle()) return;
  std::string_view first_line = notes.view();
  const std::size_t line_feed = first_line.find('\n');
  if (line_feed != std::string_view::npos) {
    first_line = first_line.substr(0, line_feed);
    // Drops the carriage return of a CR LF line end, which would otherwise stay in the subtitle.
    if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  }
  titles.subtitle(std::string(first_characters(first_line, note_subtitle_characters)));
}

}  // namespace

// Gives no value for blank text. IP addresses come back masked and names whole, so the result is
// for display and cannot be used to connect.
std::optional<std::string> extract_host_from_url(std::string_view text) {
  std::string host(trimmed(text));
  if (host.empty()) return std::nullopt;

  // Only text with a scheme goes to the URL parser; for anything else the host is taken to end at
  // the first slash.
  if (host.find("://") != std::string::npos) {
    if (const auto url = parse_url(host); url && url->has_host()) host = url->hostname();
  } else if (const std::size_t slash = host.find('/'); slash != std::string::npos) {
    host.resize(slash);
  }

  const auto colons = static_cast<std::size_t>(std::count(host.begin(), host.end(), ':'));
  // One colon separates host and port, as in "box:8080". Two or more are taken as IPv6, where
  // cutting at a colon would destroy the address.
  if (colons == 1) host.resize(host.find(':'));

  const std::vector<std::string_view> octets = split(host, '.');
  // Four parts that each fit in 8 bits are an IPv4 address: octets 10, 1, 2 and 3 become "••.2.3".
  // If one part fails to parse, the text is handled as a name.
  if (octets.size() == 4) {
    bool dotted_ipv4 = true;
    for (std::string_view octet : octets)
      dotted_ipv4 = dotted_ipv4 && parse_unsigned<std::uint8_t>(octet);
    if (dotted_ipv4) return concat({two_bullets, ".", octets[2], ".", octets[3]});
  }
  if (colons < 2) return host;

  const std::vector<std::string_view> groups = split(host, ':');
  // Keeps the last two groups, so an address ending in 12 and ab becomes "••:12:ab".
  const std::size_t keep_from = groups.size() >= 2 ? groups.size() - 2 : 0;
  std::string tail;
  for (std::size_t i = keep_from; i < groups.size(); ++i) {
    if (i > keep_from) tail.push_back(':');
    tail.append(groups[i]);
  }
  if (tail.empty()) return host;
  return concat({two_bullets, ":", tail});
}

std::optional<std::string> host_of_optional_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return extract_host_from_url(*text);
}

// Works on its own copy of the summary and returns it, so the caller's object is changed only if
// the result is stored there.
VaultItemSummary normalize_item_titles(VaultItemSummary summary, const VaultItemSecret& secret) {
  const Titles titles{summary, is_placeholder_title(summary.title)};
  if (std::holds_alternative<DetailsUnitMarker>(secret.details)) {
    secure_note_titles(titles, secret.notes);
  } else {
    std::visit(titles, secret.details);
  }
  return summary;
}

}  // namespace korvala
