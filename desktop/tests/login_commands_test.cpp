// The one-click login and open-address commands through the dispatcher, over fake
// programs on PATH that record argv, environment and stdin: the chain browser, terminal,
// client or ssh as it runs, and that no password is ever an argument.
#include "login_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_programs.h"
#include "item_fixture.h"

namespace korvala::desktop::testing {
namespace {

using korvala::testing::FakePrograms;
using korvala::testing::ProgramRecord;

// The quote, the space and the dollar sign would be changed or split by a shell that got this text
// unquoted. "Sec" is the piece searched for in arguments, since it stays whole even if the
// characters after it are escaped.
constexpr std::string_view kPassword = "pw-Sec\"ret $1";

// Each test stores an item through the engine, sends the command as JSON through the dispatcher
// and then reads what the fake programs recorded. Started programs may still be running when the
// answer arrives, so tests call wait_for before reading their records. The fakes are made in the
// constructor, which runs before SetUp creates the vault.
class LoginCommand : public ItemCommandTest {
 protected:
  LoginCommand()
      : fakes_({"xdg-open", "x-terminal-emulator", "google-chrome", "psql", "mysql", "mongosh",
                "redis-cli", "sqlcmd", "ssh", "ssh-add", "nmcli"}) {}

  Uuid store_item(FullVaultItem item) { return store(std::move(item)).id; }

  // The address goes into the summary and the password into the secret, so the item has a password
  // that must not turn up in the browser's arguments.
  Uuid web_item(std::string url) {
    FullVaultItem item = login_item("Site");
    item.summary.primaryURL = std::move(url);
    item.secret.password = kPassword;
    return store_item(std::move(item));
  }
  // The admin address is stored as the item's primaryURL. Without it the item can only lead to a
  // command-line client.
  Uuid database_item(DatabaseEngine engine, std::string host, std::int32_t port, std::string db,
                     std::string user, std::string_view password,
                     std::optional<std::string> admin = std::nullopt) {
    FullVaultItem item;
    item.summary = new_vault_item_summary(ItemCategory::Database, "DB");
    item.summary.primaryURL = std::move(admin);
    DatabaseDetails details;
    details.engine = engine;
    details.host = SecretText(host);
    details.port = port;
    details.databaseName = SecretText(db);
    details.username = SecretText(user);
    item.secret.details = std::move(details);
    item.secret.password = SecretText(password);
    return store_item(std::move(item));
  }
  Uuid ssh_item(std::string host, std::int32_t port, std::string user, std::string key = "",
                std::string jump = "", std::string_view password = kPassword) {
    FullVaultItem item;
    item.summary = new_vault_item_summary(ItemCategory::ServerSsh, "Server");
    ServerSSHDetails details;
    details.host = SecretText(host);
    details.port = port;
    details.username = SecretText(user);
    details.privateKeyPEM = SecretText(key);
    details.jumpHost = SecretText(jump);
    item.secret.details = std::move(details);
    item.secret.password = SecretText(password);
    return store_item(std::move(item));
  }
  // The title is always "Home", which the blank SSID test relies on as the name to fall back to.
  Uuid wifi_item(std::string ssid, bool hidden) {
    FullVaultItem item;
    item.summary = new_vault_item_summary(ItemCategory::Wifi, "Home");
    WifiDetails details;
    details.ssid = SecretText(ssid);
    details.isHidden = hidden;
    item.secret.details = std::move(details);
    item.secret.password = kPassword;
    return store_item(std::move(item));
  }

  // browser is pasted in as raw JSON, so a text value has to bring its own quotes: "\"chrome\""
  // names a browser, "\"\"" is an empty text and the default is a JSON null.
  CallAnswer login(const Uuid& id, std::string browser = "null", bool incognito = false) {
    return call("trigger_one_click_login_cmd",
                "{\"itemId\":" + id_arg(id) + ",\"browserId\":" + browser +
                    ",\"incognito\":" + (incognito ? "true" : "false") + "}");
  }

  // No recorded program got the password in an argument.
  void expect_no_password_in_argv() {
    for (const ProgramRecord& record : fakes_.records())
      for (const std::string& argument : record.argv)
        EXPECT_EQ(argument.find("Sec"), std::string::npos) << record.name << ": " << argument;
  }
  // Returns a copy taken under the mutex that guards the field in the shared state.
  std::optional<Uuid> assist_item() {
    std::lock_guard lock(state_->active_assist_item_mutex);
    return state_->active_assist_item;
  }
  std::optional<std::string> clipboard() { return services_.clipboard_access.contents; }

  FakePrograms fakes_;
};

TEST_F(LoginCommand, WebItemOpensTheBrowserThenSetsTheAssistItem) {
  // The ampersand and the escape %41 must arrive as written. Decoding the address would turn %41
  // into A, and a shell would cut the line at the ampersand.
  const Uuid id = web_item("https://example.com/login?a=1&b=%41");
  const CallAnswer answer = login(id);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.value().as_string(), kWebOpenedText);
  const auto records = fakes_.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "xdg-open");
  EXPECT_EQ(records[0].argv, std::vector<std::string>{"https://example.com/login?a=1&b=%41"});
  EXPECT_EQ(assist_item(), id);
}

TEST_F(LoginCommand, ChosenBrowserInPrivateModeGetsItsSwitch) {
  // The entry points at the fake program by its full path, and its id "chrome" is what the call
  // asks for.
  services_.browsers = {{"chrome", "Google Chrome", (fakes_.bin() / "google-chrome").string(), true,
                         "google-chrome"}};
  const Uuid id = web_item("https://example.com/");
  ASSERT_TRUE(login(id, "\"chrome\"", true).ok);
  const auto records = fakes_.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "google-chrome");
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{"--incognito", "https://example.com/"}));
}

TEST_F(LoginCommand, BrowserFailureKeepsThePreviousAssistItem) {
  const Uuid first = web_item("https://one.example/");
  ASSERT_TRUE(login(first).ok);
  // Removing the fake is not enough, because a real xdg-open further along PATH would be found
  // instead. PATH is therefore cut down to the fakes' directory, which makes the start fail with
  // "No such file".
  std::filesystem::remove(fakes_.bin() / "xdg-open");
  EnvGuard path;
  path.set("PATH", fakes_.bin().string());
  const CallAnswer answer = login(web_item("https://two.example/"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to open default browser: No such file or directory (os error 2)");
  // The assist item is set only after the browser has started, so the failed second login leaves
  // the first item in place.
  EXPECT_EQ(assist_item(), first);
}

TEST_F(LoginCommand, DatabaseClientsGetPasswordsOnlyThroughTheEnvironment) {
  struct Case {
    const char* label;
    DatabaseEngine engine;
    std::string host, db, user;
    std::string_view password;
    std::vector<std::string> argv;  // the client's
    const char* variable;           // carries the password; nullptr: none set
    std::string status;
    bool copied;
  };
  // Port 4000 is passed in every case so that it shows in each argv. The MySQL database name is
  // joined to its switch, so a name like "--execute=x" stays a value and is not read as an option.
  // In the MongoDB address the user a@b:c becomes a%40b%3Ac and the IPv6 host gets brackets;
  // otherwise their own @ and : would be taken as separators. MongoDB's password goes to the
  // clipboard, and only when there is a user to log in as.
  const std::vector<Case> cases = {
      {"postgres",
       DatabaseEngine::Postgresql,
       "db.local",
       "app",
       "alice",
       kPassword,
       {"-h", "db.local", "-p", "4000", "-U", "alice", "-d", "app"},
       "PGPASSWORD",
       "Launched POSTGRESQL CLI in Windows Terminal.",
       false},
      {"mysql, empty password",
       DatabaseEngine::Mysql,
       "h",
       "app",
       "u",
       "",
       {"-h", "h", "-P", "4000", "-u", "u", "--database=app"},
       nullptr,
       "Launched MYSQL CLI in Windows Terminal.",
       false},
      {"mysql, name like an option",
       DatabaseEngine::Mysql,
       "h",
       "--execute=x",
       "u",
       kPassword,
       {"-h", "h", "-P", "4000", "-u", "u", "--database=--execute=x"},
       "MYSQL_PWD",
       "Launched MYSQL CLI in Windows Terminal.",
       false},
      {"mariadb",
       DatabaseEngine::Mariadb,
       "h",
       "d",
       "u",
       kPassword,
       {"-h", "h", "-P", "4000", "-u", "u", "--database=d"},
       "MYSQL_PWD",
       "Launched MARIADB CLI in Windows Terminal.",
       false},
      {"mongodb, user with @ and :, IPv6 host",
       DatabaseEngine::Mongodb,
       "::1",
       "d/b?#%",
       "a@b:c",
       kPassword,
       {"mongodb://a%40b%3Ac@[::1]:4000/d%2Fb%3F%23%25"},
       nullptr,
       "Launched MONGODB CLI in Windows Terminal. (password ready in 15s concealed clipboard)",
       true},
      {"mongodb, no user",
       DatabaseEngine::Mongodb,
       "m",
       "d",
       "",
       kPassword,
       {"mongodb://m:4000/d"},
       nullptr,
       "Launched MONGODB CLI in Windows Terminal.",
       false},
      {"redis",
       DatabaseEngine::Redis,
       "r",
       "",
       "",
       kPassword,
       {"-h", "r", "-p", "4000"},
       "REDISCLI_AUTH",
       "Launched REDIS CLI in Windows Terminal.",
       false},
      {"redis, empty password",
       DatabaseEngine::Redis,
       "r",
       "",
       "",
       "",
       {"-h", "r", "-p", "4000"},
       nullptr,
       "Launched REDIS CLI in Windows Terminal.",
       false},
      {"sql server",
       DatabaseEngine::Sqlserver,
       "s",
       "d",
       "sa",
       kPassword,
       {"-S", "s,4000", "-U", "sa", "-d", "d"},
       "SQLCMDPASSWORD",
       "Launched SQLSERVER CLI in Windows Terminal.",
       false},
  };
  // MariaDB items run the mysql client, so two engines share one fake.
  const std::map<DatabaseEngine, std::string> client = {
      {DatabaseEngine::Postgresql, "psql"}, {DatabaseEngine::Mysql, "mysql"},
      {DatabaseEngine::Mariadb, "mysql"},   {DatabaseEngine::Mongodb, "mongosh"},
      {DatabaseEngine::Redis, "redis-cli"}, {DatabaseEngine::Sqlserver, "sqlcmd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fakes live for the whole test, so old records are deleted before each case; otherwise
    // the second MySQL case would find two runs of its client.
    for (const auto& entry : std::filesystem::directory_iterator(fakes_.log()))
      std::filesystem::remove_all(entry.path());
    // Cleared so that a password copied in an earlier case can't pass for one copied in this one.
    services_.clipboard_access.contents.reset();
    const CallAnswer answer =
        login(database_item(c.engine, c.host, 4000, c.db, c.user, c.password));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value().as_string(), c.status);
    // Two programs leave a record for each case, the terminal and the client it runs.
    fakes_.wait_for(2);
    const auto ran = fakes_.records_of(client.at(c.engine));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].argv, c.argv);
    // All four variables are looked up for every client. This catches a password set under another
    // client's variable as well as a variable set for an empty password.
    for (const char* name : {"PGPASSWORD", "MYSQL_PWD", "REDISCLI_AUTH", "SQLCMDPASSWORD"}) {
      // The comparison goes through string_view because comparing the two char pointers would
      // compare addresses and not text.
      const bool expected = c.variable != nullptr && std::string_view(name) == c.variable;
      EXPECT_EQ(ran[0].environment.count(name), expected ? 1u : 0u) << name;
      if (expected) {
        EXPECT_EQ(ran[0].environment.at(name), c.password);
      }
    }
    EXPECT_EQ(clipboard().has_value(), c.copied);
    if (c.copied) {
      EXPECT_EQ(*clipboard(), c.password);
    }
    expect_no_password_in_argv();
  }
}

TEST_F(LoginCommand, DatabaseWebAdminOnlyWhenABrowserOrPrivateModeIsAsked) {
  const Uuid id = database_item(DatabaseEngine::Postgresql, "h", 5432, "d", "u", kPassword,
                                "https://admin.example/pg");
  // With no browser named and private mode off, the stored admin address is ignored, the client is
  // launched and no assist item is set.
  ASSERT_EQ(login(id).value().as_string(), "Launched POSTGRESQL CLI in Windows Terminal.");
  fakes_.wait_for(2);
  EXPECT_EQ(fakes_.records_of("psql").size(), 1u);
  EXPECT_FALSE(assist_item());
  // Either request is enough by itself: private mode with a null browser, or a browser given as
  // empty text. Empty text therefore counts as asking for a browser, while null does not.
  for (const auto& [browser, incognito] :
       std::vector<std::pair<std::string, bool>>{{"null", true}, {"\"\"", false}}) {
    const CallAnswer answer = login(id, browser, incognito);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value().as_string(), kWebAdminOpenedText);
    EXPECT_EQ(assist_item(), id);
  }
  const auto opened = fakes_.records_of("xdg-open");
  // Four records in total: the terminal and psql from the first login, and one xdg-open from each
  // of the two logins in the loop.
  fakes_.wait_for(4);
  for (const auto& record : fakes_.records_of("xdg-open"))
    EXPECT_EQ(record.argv, std::vector<std::string>{"https://admin.example/pg"});
  EXPECT_EQ(fakes_.records_of("xdg-open").size(), 2u);
}

TEST_F(LoginCommand, SshPortsJumpHostAndTheKeyToTheAgent) {
  struct Case {
    const char* label;
    Uuid id;
    std::vector<std::string> ssh_argv;
    std::string agent_input;  // empty: ssh-add does not run
  };
  // The items are stored while this table is built, before the loop clears the logs. Ports 22 and
  // 0 add no -p switch, the host is trimmed, and without a user the target is the bare host. The
  // -- before the target keeps ssh from reading it as an option. The key must reach the agent with
  // LF line ends and a final one added.
  const std::vector<Case> cases = {
      {"port 22", ssh_item("h", 22, "root"), {"--", "root@h"}, ""},
      {"port 0, no user", ssh_item(" h ", 0, ""), {"--", "h"}, ""},
      {"port 2222, jump, CRLF key without final LF",
       ssh_item("h", 2222, "ops", "-----BEGIN-----\r\nAAA\r\n-----END-----", "bastion:2200"),
       {"-J", "bastion:2200", "-p", "2222", "--", "ops@h"},
       "-----BEGIN-----\nAAA\n-----END-----\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : std::filesystem::directory_iterator(fakes_.log()))
      std::filesystem::remove_all(entry.path());
    services_.clipboard_access.contents.reset();
    const CallAnswer answer = login(c.id);
    ASSERT_TRUE(answer.ok) << answer.text;
    const bool loaded = !c.agent_input.empty();
    EXPECT_EQ(answer.value().as_string(), loaded ? kSshKeyLoadedText : kSshPasswordCopiedText);
    // The terminal and ssh make two records; a key adds the run of ssh-add as the third.
    fakes_.wait_for(loaded ? 3 : 2);
    const auto ssh = fakes_.records_of("ssh");
    ASSERT_EQ(ssh.size(), 1u);
    EXPECT_EQ(ssh[0].argv, c.ssh_argv);
    const auto agent = fakes_.records_of("ssh-add");
    ASSERT_EQ(agent.size(), loaded ? 1u : 0u);
    if (loaded) {
      // The key is read from stdin because of the final -, so it never appears as an argument, and
      // -t 30 has the agent drop it after 30 seconds.
      EXPECT_EQ(agent[0].argv, (std::vector<std::string>{"-t", "30", "-"}));
      EXPECT_EQ(agent[0].input, c.agent_input);
    }
    // The password is the fallback for a missing key, so exactly one of the two happens: a key is
    // loaded or the password is copied.
    EXPECT_EQ(clipboard().has_value(), !loaded);
    expect_no_password_in_argv();
  }
}

TEST_F(LoginCommand, KeyNotLoadedCopiesThePasswordAndStillOpensTheSession) {
  struct Case {
    const char* label;
    const char* what;
    const char* value;
  };
  for (const Case& c : {Case{"ssh-add exits 1", "EXIT", "1"},
                        Case{"ssh-add hangs: killed at its limit", "SLEEP", "60"},
                        Case{"ssh-add closes stdin unread and fails", "CLOSE_STDIN", "1"}}) {
    SCOPED_TRACE(c.label);
    // A new set of fakes for each case keeps the settings and records of one failure out of the
    // next. The checks below read this local set and not the fixture's.
    FakePrograms fakes({"x-terminal-emulator", "ssh", "ssh-add"});
    fakes.set(c.what, "ssh-add", c.value);
    // Closing stdin alone would still let the program end with success, so a failing exit status
    // is set as well.
    if (std::string_view(c.what) == "CLOSE_STDIN") fakes.set("EXIT", "ssh-add", "2");
    services_.clipboard_access.contents.reset();
    // 100000 bytes are more than the 64 KiB a Linux pipe holds by default. The write can't finish
    // unless ssh-add reads, so the hanging and stdin-closing cases also test a blocked write and a
    // broken pipe.
    const CallAnswer answer = login(ssh_item("h", 22, "u", std::string(100000, 'K')));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value().as_string(), kSshPasswordCopiedText);
    EXPECT_EQ(clipboard(), std::string(kPassword));
    // The newest timer is the one that clears the copied password, set for 15 seconds.
    EXPECT_EQ(services_.timers.delays.back(), std::chrono::seconds(15));
    // ssh-add leaves a record even when it fails, so three are expected: the terminal, ssh and
    // ssh-add.
    fakes.wait_for(3);
    EXPECT_EQ(fakes.records_of("ssh").size(), 1u);
  }
}

TEST_F(LoginCommand, RefusedSshTargetsStartAndCopyNothing) {
  // The path comes from a macro that the build has to define.
  std::ifstream table(KORVALA_SSH_REFUSALS_TABLE);
  ASSERT_TRUE(table.good());
  std::string line;
  int refused = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    // getline yields no field after a trailing tab, so a row with an empty last column splits into
    // fewer than four. Padding makes the fields used below readable as empty text.
    fields.resize(4);
    if (fields[3].empty()) continue;  // the accepted rows are korvi's to run
    SCOPED_TRACE(line);
    ++refused;
    services_.clipboard_access.contents.reset();
    // The columns are host, user, jump host and the expected message. The item has a key, so a
    // check made only after loading it would show up as a run of ssh-add.
    const CallAnswer answer = login(ssh_item(fields[0], 22, fields[1], "KEY", fields[2]));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, fields[3]);
    EXPECT_FALSE(clipboard().has_value());
  }
  // If the table were empty or no longer split at tabs, the loop would skip every row and the test
  // would pass without checking anything; this lower bound prevents that.
  EXPECT_GE(refused, 6);
  EXPECT_TRUE(fakes_.records().empty());
}

TEST_F(LoginCommand, WifiJoinsThroughNmcliByTheItemsId) {
  const Uuid id = wifi_item("  Home Net  ", true);
  const CallAnswer answer = login(id);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.value().as_string(), "Connecting to Wi-Fi 'Home Net'...");
  // Read without waiting: the runs of nmcli have to be finished when the command answers, as its
  // success or error text depends on them.
  const auto runs = fakes_.records_of("nmcli");
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    // The id may stand anywhere in the arguments, but must be in lower case. Naming the connection
    // by id and not by SSID keeps two items with the same network name apart.
    const auto uuid = std::find(run.argv.begin(), run.argv.end(), uuid_to_lower_text(id));
    EXPECT_NE(uuid, run.argv.end());
  }
  expect_no_password_in_argv();

  // From here on the fake fails. Its stderr becomes the error text, without the final line end.
  fakes_.set("EXIT", "nmcli", "8");
  fakes_.set("STDERR", "nmcli", "Error: no Wi-Fi device.\n");
  EXPECT_EQ(login(id).text, "Error: no Wi-Fi device.");
}

TEST_F(LoginCommand, WifiWithABlankSsidRunsNothing) {
  const Uuid id = wifi_item("   ", false);
  // A blank SSID falls back to the title; a blank title too leaves no action.
  FullVaultItem blank;
  blank.summary = new_vault_item_summary(ItemCategory::Wifi, " ");
  blank.secret.details = WifiDetails{};
  const Uuid none = store_item(std::move(blank));
  EXPECT_EQ(login(id).value().as_string(), "Connecting to Wi-Fi 'Home'...");
  EXPECT_EQ(login(none).text, kNoLoginTargetText);
  // All three runs belong to the first login. The item with a blank title is refused before nmcli
  // is started.
  EXPECT_EQ(fakes_.records_of("nmcli").size(), 3u);
}

TEST_F(LoginCommand, RefusalsAndWhichOfThemStamp) {
  FullVaultItem note;
  note.summary = new_vault_item_summary(ItemCategory::SecureNote, "Just words");
  note.secret.details = DetailsUnitMarker{};
  const Uuid note_id = store_item(std::move(note));
  struct Case {
    const char* label;
    std::string args;
    std::string error;
    bool stamped;
  };
  // The activity stamp comes after the arguments are read and before the id is parsed. A malformed
  // id therefore still stamps, while a missing or mistyped argument does not. browserId may be
  // absent, as the first case shows by getting as far as the item. An empty error means that only
  // the start of the message is compared.
  const std::vector<Case> cases = {
      {"no action", "{\"itemId\":" + id_arg(note_id) + ",\"incognito\":false}",
       std::string(kNoLoginTargetText), true},
      {"bad id is stamped", "{\"itemId\":\"nope\",\"incognito\":false}",
       std::string(invalid_uuid_text_message), true},
      {"missing incognito", "{\"itemId\":" + id_arg(note_id) + "}",
       "command trigger_one_click_login_cmd missing required key incognito", false},
      {"browserId not text",
       "{\"itemId\":" + id_arg(note_id) + ",\"browserId\":5,\"incognito\":false}", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset for each case, or a stamp from the case before would hide a missing one.
    state_->last_activity = 0;
    const CallAnswer answer = call("trigger_one_click_login_cmd", c.args);
    EXPECT_FALSE(answer.ok);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.text.starts_with("invalid args `browserId`")) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.error);
    }
    EXPECT_EQ(state_->last_activity.load() != 0, c.stamped);
  }
  EXPECT_TRUE(fakes_.records().empty());
}

TEST_F(LoginCommand, OpenExternalWebsiteTakesOnlyExactWebSchemes) {
  state_->last_activity = 0;
  // URL schemes ignore letter case in general, but this command accepts only the exact lower-case
  // text at the very start, so "HTTPS:" and a leading space are refused too.
  for (const char* refused : {"HTTPS://example.com", "Http://x", "ftp://x", "javascript:alert(1)",
                              " https://x", "file:///etc/passwd"}) {
    EXPECT_EQ(call("open_external_website_cmd", std::string("{\"url\":\"") + refused + "\"}").text,
              kOnlyWebUrlsText)
        << refused;
  }
  const CallAnswer answer = call("open_external_website_cmd", R"({"url":"http://x/?a=1&b=%20"})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Success has no value to return, and the dispatcher passes that on as a JSON null.
  EXPECT_EQ(answer.text, "null");
  const auto records = fakes_.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv, std::vector<std::string>{"http://x/?a=1&b=%20"});
  // Neither the refused calls nor the accepted one counted as activity in the vault, unlike the
  // login command.
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

// One real agent on a private socket: the CRLF key is listed once loaded.
TEST_F(LoginCommand, RealAgentListsTheCrlfKey) {
  TempDir dir;
  platform::ChildProgram keygen;
  keygen.program = "ssh-keygen";
  // The empty passphrase after -N keeps both ssh-keygen and the later ssh-add from asking for one,
  // which would block a test without a terminal.
  keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-f", (dir.path() / "k").string()};
  auto made = platform::run_and_wait(keygen, {});
  ASSERT_TRUE(made && made->exit_status == 0);
  std::string key = FakePrograms::read(dir.path() / "k");
  std::string crlf;
  for (char c : key) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  // The last LF of the key file had become CR and LF, so dropping two characters leaves the key
  // without a final line end, which the key text helper has to restore.
  crlf.resize(crlf.size() - 2);  // no final line end

  const std::string socket = (dir.path() / "agent.sock").string();
  platform::ChildProgram agent;
  agent.program = "ssh-agent";
  // -s prints the settings as shell text, from which the process id is read below, and -a puts the
  // socket in the test's own directory, away from an agent the user may be running.
  agent.arguments = {"-s", "-a", socket};
  platform::WaitedRun capture;
  capture.capture_output = true;
  auto started = platform::run_and_wait(agent, capture);
  ASSERT_TRUE(started && started->exit_status == 0);
  const std::string out = started->standard_output;
  const auto at = out.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos) << out;
  // 14 is the length of "SSH_AGENT_PID=". stoi stops at the semicolon after the digits.
  const pid_t agent_pid = std::stoi(out.substr(at + 14));
  EnvGuard env;
  env.set("SSH_AUTH_SOCK", socket);
  // The fixture has put a fake ssh-add on PATH; this setting leaves only the system directories,
  // so the real one runs.
  env.set("PATH", "/usr/bin:/bin");

  // EXPECT and not ASSERT, because returning here would skip the kill below and leave the agent
  // running.
  EXPECT_TRUE(services_.programs.load_ssh_key(ssh_agent_key_text(crlf).view()));
  platform::ChildProgram list;
  list.program = "ssh-add";
  list.arguments = {"-l"};
  auto listed = platform::run_and_wait(list, capture);
  ::kill(agent_pid, SIGTERM);
  // Checked only after the agent has been told to stop, so a failure here leaves no process
  // behind.
  ASSERT_TRUE(listed.has_value());
  // ssh-add -l exits with 1 when the agent holds no key, so 0 already shows that one was loaded;
  // the type in the output shows that it was read as an Ed25519 key.
  EXPECT_EQ(listed->exit_status, 0);
  EXPECT_NE(listed->standard_output.find("(ED25519)"), std::string::npos)
      << listed->standard_output;
}

}  // namespace
}  // namespace korvala::desktop::testing
