// One-click login actions decided from an item alone (web page, SSH terminal, database
// client, Wi-Fi join), the web-address reader behind them, the registrable domain that
// the assist window shows and the test for sign-ins spread over several pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/url/url.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"

namespace korvala {

namespace json {
class Writer;
}

// Texts taken from the secret part stay in wiping buffers: a URL may carry user info.
struct WebLoginAction {
  SecretText url;  // the parsed URL's written form
  std::string domainHost;
  bool isTwoStepFlow = false;
  std::string buttonTitle;  // "1-Click Login", or "1-Click Panel" for hosting items
};

struct SshTerminalAction {
  SecretText host;
  std::int32_t port = 22;
  SecretText username;
  std::string buttonTitle;
};

struct DatabaseCliAction {
  DatabaseEngine engine = DatabaseEngine::Postgresql;
  SecretText host;
  std::int32_t port = 0;
  SecretText databaseName;
  SecretText username;
  std::optional<SecretText> webAdminUrl;
  std::string buttonTitle;
};

struct WifiJoinAction {
  SecretText ssid;
  std::string buttonTitle;
};

using SmartLoginAction =
    std::variant<WebLoginAction, SshTerminalAction, DatabaseCliAction, WifiJoinAction>;

// By the summary's category; none when the item has no usable target. Never fails.
std::optional<SmartLoginAction> build_smart_login_action(const VaultItemSummary& summary,
                                                         const VaultItemSecret& secret);

// "kind" ("webLogin", "sshTerminal", "databaseCli", "wifiJoin") first, then every field
// of the variant in declared order; an absent `webAdminUrl` is null.
void write_smart_login_action(json::Writer& writer, const SmartLoginAction& action);

// An http or https URL, or none: database, SSH and Wi-Fi schemes and bare words are
// refused, and a text without a scheme is read with "https://" in front.
std::optional<Url> parse_web_url(std::string_view text);
std::optional<Url> parse_optional_web_url(const std::optional<std::string>& text);

// The last two labels of a host ("www." prefixes dropped), three under ".com.vn", ".co.uk"
// and ".co.jp"; an IPv4 or bracketed IPv6 literal comes back whole.
std::string registrable_domain(std::string_view host);

// Whether the host is, or is under, one of the large account providers whose web sign-in
// asks for the password on a page after the user name.
bool is_two_step_login_domain(std::string_view host);

}  // namespace korvala
