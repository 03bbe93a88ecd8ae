// One-click login: a browser with the Login Assist window, a database client or an SSH
// session in a terminal, or a Wi-Fi join; and opening a web address.
#include "login_commands.h"

#include <mutex>

#include "assist_commands.h"
#include "korvala/tools/html_text.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_error.h"

namespace korvala::desktop {

namespace {

// The result is a view, so the text passed in must outlive it.
std::string_view trimmed(std::string_view text) { return unicode::trim_white_space(text); }

// Only the value needs SecretText, since the variable's name is no secret.
platform::EnvironmentPair pair(std::string name, std::string_view value) {
  return {std::move(name), SecretText(value)};
}

// Changes only the bytes a to z, whatever the locale: 'm' is 109 - 97 + 65 = 77, which is 'M'. The
// bytes of multi-byte UTF-8 characters stay untouched.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The browser first: when it cannot start, the window keeps the item it had.
Expected<void, std::string> open_web_login(AppSessionState& state, AppHandle& app,
                                           ProgramLauncher& programs, std::string_view url,
                                           std::optional<std::string_view> browser_id,
                                           bool incognito, const Uuid& item) {
  KORVALA_TRY_VOID(programs.open_url_in_browser(url, browser_id, incognito));
  {
    // The lock covers only the assignment and is released before the window is opened. The item is
    // set first so that it is in place when the window opens, and it stays set if opening the
    // window fails.
    std::lock_guard lock(state.active_assist_item_mutex);
    state.active_assist_item = item;
  }
  return open_login_assist_window(app);
}

// Checks the texts first, then tries the key, falls back to the password, and starts the terminal
// last. The key or password is therefore ready by the time ssh can ask for it.
Expected<std::string, std::string> start_ssh_session(const SshTerminalAction& action,
                                                     const VaultItemSecret& secret,
                                                     PlatformServices& services) {
  const std::string_view host = trimmed(action.host.view());
  if (host.empty()) return unexpected(std::string(kSshHostEmptyText));
  // Both stay empty unless the item has SSH details: then no key is loaded and no jump host is
  // used. They are views into the secret, which the caller keeps alive.
  std::string_view key;
  std::string_view jump;
  if (const auto* ssh = std::get_if<ServerSSHDetails>(&secret.details)) {
    key = ssh->privateKeyPEM.view();
    jump = trimmed(ssh->jumpHost.view());
  }
  const std::string_view user = trimmed(action.username.view());
  // Before anything: a refused item loads no key and copies nothing.
  if (auto refusal = ssh_refusal(host, user, jump)) return unexpected(std::move(*refusal));

  bool loaded = false;
  // Trimming only decides whether there is a key at all, so one made of white space counts as
  // none. The key itself is passed on untrimmed.
  if (!trimmed(key).empty())
    loaded = services.programs.load_ssh_key(ssh_agent_key_text(key).view());
  // The password is copied only when no key was loaded, either because there is none or because
  // loading it failed. A failed copy does not stop the session.
  if (!loaded && !secret.password.empty())
    (void)services.clipboard.copy(secret.password.view(), kLoginPasswordClipboardSeconds);
  // The environment is empty on purpose: ssh gets no password from here, neither as an argument
  // nor as a variable.
  KORVALA_TRY_VOID(
      services.programs.launch_in_terminal(ssh_arguments(host, action.port, user, jump), {}));
  return std::string(loaded ? kSshKeyLoadedText : kSshPasswordCopiedText);
}

Expected<std::string, std::string> join_wifi(const WifiJoinAction& action,
                                             const VaultItemSecret& secret, const Uuid& item,
                                             ProgramLauncher& programs) {
  // The network name is trimmed, but the password below is passed exactly as stored, since white
  // space can be part of a Wi-Fi key.
  const std::string ssid(trimmed(action.ssid.view()));
  if (ssid.empty()) return unexpected(std::string(kWifiSsidEmptyText));
  platform::WifiJoinRequest request;
  request.ssid = ssid;
  request.key = secret.password.view();
  // Without Wi-Fi details the request keeps its own default for hidden.
  if (const auto* wifi = std::get_if<WifiDetails>(&secret.details)) request.hidden = wifi->isHidden;
  // The item's id names our profile, so a repeat replaces only that one.
  request.profile_id = uuid_to_lower_text(item);
  KORVALA_TRY_VOID(programs.join_wifi_network(request));
  return "Connecting to Wi-Fi '" + ssid + "'...";
}

}  // namespace

std::string mongodb_connection_string(std::string_view host, std::int32_t port,
                                      std::string_view username, std::string_view database) {
  std::string out = "mongodb://";
  if (!username.empty()) {
    out.append(percent_encode_component(username));
    out.push_back('@');
  }
  // A colon is what marks the host as IPv6, and one that already starts with a bracket is left
  // alone. Unbracketed, the colons of the address would run into the one before the port.
  const bool ipv6 = host.find(':') != std::string_view::npos && !host.starts_with("[");
  if (ipv6) out.push_back('[');
  out.append(host);
  if (ipv6) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(port));
  out.push_back('/');
  // With an empty database the text simply ends in '/'.
  out.append(percent_encode_component(database));
  return out;
}

// Builds the command without starting anything. Each engine has its own way to receive the
// password: a variable its client reads, or for mongosh the clipboard flag, which the caller has
// to act on.
TerminalCommand database_client_command(const DatabaseCliAction& action,
                                        std::string_view password) {
  const std::string host(action.host.view());
  const std::string port = std::to_string(action.port);
  const std::string user(action.username.view());
  const std::string database(action.databaseName.view());
  TerminalCommand command;
  const auto password_in = [&](const char* name) {
    // An empty password adds no variable at all, so the client does not see one that is set but
    // empty.
    if (!password.empty()) command.environment.push_back(pair(name, password));
  };
  switch (action.engine) {
    case DatabaseEngine::Postgresql:
      password_in("PGPASSWORD");
      command.arguments = {"psql", "-h", host, "-p", port, "-U", user, "-d", database};
      break;
    case DatabaseEngine::Mysql:
    case DatabaseEngine::Mariadb:
      password_in("MYSQL_PWD");
      // Attached, so a name such as "--execute=..." stays a name.
      command.arguments = {"mysql", "-h", host, "-P", port, "-u", user, "--database=" + database};
      break;
    case DatabaseEngine::Mongodb:
      command.arguments = {"mongosh", mongodb_connection_string(host, action.port, user, database)};
      // Without a user the connection string names no account, so there is no password to have
      // ready.
      command.password_to_clipboard = !password.empty() && !user.empty();
      break;
    case DatabaseEngine::Redis:
      password_in("REDISCLI_AUTH");
      command.arguments = {"redis-cli", "-h", host, "-p", port};
      break;
    case DatabaseEngine::Sqlserver:
      password_in("SQLCMDPASSWORD");
      // sqlcmd takes the port as part of the server name after a comma, as in "db,1433".
      command.arguments = {"sqlcmd", "-S", host + "," + port, "-U", user, "-d", database};
      break;
  }
  return command;
}

// An empty text has no hazard. Bytes of 0x80 and above pass, so names in UTF-8 are not refused for
// their letters.
bool has_shell_hazard(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as a control character
    // in the next comparison; the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
    if (std::string_view("'\"`$;&|<>()\\").find(ch) != std::string_view::npos) return true;
  }
  return false;
}

// The first rule that fails gives the message. start_ssh_session calls this with the same trimmed
// texts it later passes to ssh_arguments, so what is checked is what is run.
std::optional<std::string> ssh_refusal(std::string_view host, std::string_view username,
                                       std::string_view jump_host) {
  if (host.starts_with("-")) return "Refusing an SSH host that begins with '-'.";
  if (username.starts_with("-")) return "Refusing an SSH user that begins with '-'.";
  // The shell rules below apply only with a jump host. A host such as "a;b" passes here without
  // one, because it then reaches ssh as a single argument.
  if (jump_host.empty()) return std::nullopt;
  if (jump_host.starts_with("-")) return "Refusing an SSH jump host that begins with '-'.";
  if (has_shell_hazard(jump_host))
    return "Refusing an SSH jump host with white space, control characters or any of "
           "' \" ` $ ; & | < > ( ) \\.";
  if (has_shell_hazard(host))
    return "Refusing an SSH host with white space, control characters or any of "
           "' \" ` $ ; & | < > ( ) \\ (it passes through a shell with a jump host).";
  return std::nullopt;
}

// Host "db", port 2222, user "ann" and jump host "gate" give: ssh -J gate -p 2222 -- ann@db.
// Nothing is checked here, so ssh_refusal must have passed the texts before.
std::vector<std::string> ssh_arguments(std::string_view host, std::int32_t port,
                                       std::string_view username, std::string_view jump_host) {
  std::vector<std::string> arguments = {"ssh"};
  if (!jump_host.empty()) {
    arguments.emplace_back("-J");
    arguments.emplace_back(jump_host);
  }
  // Zero, negative numbers and 22 add no option, which leaves the port to ssh's own configuration
  // and default.
  if (port > 0 && port != 22) {
    arguments.emplace_back("-p");
    arguments.push_back(std::to_string(port));
  }
  // Ends the options, so the target after it cannot be read as one.
  arguments.emplace_back("--");
  std::string target;
  if (!username.empty()) {
    target.append(username);
    target.push_back('@');
  }
  target.append(host);
  arguments.push_back(std::move(target));
  return arguments;
}

SecretText ssh_agent_key_text(std::string_view key) {
  SecretText out;
  // The result is at most one byte longer than the key, so this reservation is enough and the
  // secret is not moved to a larger buffer while it is built.
  out.reserve(key.size() + 1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Skips a CR only when an LF follows, and the next pass copies that LF. A lone CR stays, so
    // "a\r\nb" becomes "a\nb\n".
    if (key[i] == '\r' && i + 1 < key.size() && key[i + 1] == '\n') continue;
    out.push_back(key[i]);
  }
  // The empty test has to come first, because back() on an empty view is undefined. An empty key
  // becomes a single LF.
  if (out.empty() || out.view().back() != '\n') out.push_back('\n');
  return out;
}

// Reads the item, lets build_smart_login_action choose the kind of login, and hands over to the
// matching branch. The text returned is the status for the user; every failure comes back as an
// error message instead.
Expected<std::string, std::string> trigger_one_click_login_cmd(
    const std::shared_ptr<AppSessionState>& state, AppHandle& app, PlatformServices& services,
    std::string_view item_id, std::optional<std::string_view> browser_id, bool incognito) {
  touch_activity(*state);
  const std::optional<Uuid> id = parse_uuid_text(item_id);
  if (!id) return unexpected(std::string(invalid_uuid_text_message));
  // Declared outside the block so that the item outlives the engine handle. The handle is gone
  // before any program is started, and the views taken below point into this item and into the
  // action.
  std::optional<FullVaultItem> item;
  {
    VaultEngineHandle engine = current_vault_engine(*state);
    auto read = get_item_with_secret(*engine, *id);
    if (!read) return unexpected(vault_error_to_string(read.error()));
    item.emplace(std::move(read).value());
  }
  const std::optional<SmartLoginAction> action =
      build_smart_login_action(item->summary, item->secret);
  if (!action) return unexpected(std::string(kNoLoginTargetText));
  ProgramLauncher& programs = services.programs;

  if (const auto* web = std::get_if<WebLoginAction>(&*action)) {
    KORVALA_TRY_VOID(
        open_web_login(*state, app, programs, web->url.view(), browser_id, incognito, *id));
    return std::string(kWebOpenedText);
  }
  if (const auto* database = std::get_if<DatabaseCliAction>(&*action)) {
    // The web admin page is used only when the item has one and the caller chose a browser or a
    // private window. Otherwise the database client is started.
    if (database->webAdminUrl && (browser_id || incognito)) {
      KORVALA_TRY_VOID(open_web_login(*state, app, programs, database->webAdminUrl->view(),
                                      browser_id, incognito, *id));
      return std::string(kWebAdminOpenedText);
    }
    TerminalCommand command = database_client_command(*database, item->secret.password.view());
    // The launch comes before the clipboard, so when the terminal cannot start, the password is
    // never copied.
    KORVALA_TRY_VOID(programs.launch_in_terminal(command.arguments, command.environment));
    std::string status = "Launched " + upper_ascii(database_engine_name(database->engine)) +
                         " CLI in Windows Terminal.";
    // The copy is attempted only when the command asks for it, and the suffix is added only when
    // it succeeded.
    if (command.password_to_clipboard &&
        services.clipboard.copy(item->secret.password.view(), kLoginPasswordClipboardSeconds)) {
      status.append(kMongoPasswordCopiedSuffix);
    }
    return status;
  }
  if (const auto* wifi = std::get_if<WifiJoinAction>(&*action))
    return join_wifi(*wifi, item->secret, *id, programs);
  // The SSH action is the last one left. std::get throws on any other alternative, so a new kind
  // of action needs its own branch above this line.
  return start_ssh_session(std::get<SshTerminalAction>(*action), item->secret, services);
}

Expected<void, std::string> open_external_website_cmd(ProgramLauncher& programs,
                                                      std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return unexpected(std::string(kOnlyWebUrlsText));
  return programs.open_url_in_browser(url, std::nullopt, false);
}

CommandResult trigger_one_click_login_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(item_id, args.text("itemId"));
  KORVALA_TRY(browser_id, args.optional<std::string>("browserId"));
  KORVALA_TRY(incognito, args.boolean("incognito"));
  // The view points into browser_id, which lives to the end of this function. Without the argument
  // it stays none, which is different from an empty text.
  std::optional<std::string_view> browser;
  if (browser_id) browser = *browser_id;
  KORVALA_TRY(status, trigger_one_click_login_cmd(context.state, context.app, context.services,
                                                  item_id, browser, incognito));
  // The status is plain text and has to become a JSON string here.
  return json_text_result(status);
}

CommandResult open_external_website_cmd_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(url, args.text("url"));
  KORVALA_TRY_VOID(open_external_website_cmd(context.services.programs, url));
  // The command has no value to give back, so its JSON result is the literal null.
  return std::string("null");
}

}  // namespace korvala::desktop
