// Opening pages and terminals through fake programs on PATH: the browser choice, the
// URL whole, the failure texts, every argument byte for byte through the terminal and
// its fallback; XML escaping and the Wi-Fi profile; the Wi-Fi join through a fake nmcli.
#include "korvala/platform/launchers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_programs.h"
#include "korvala/platform/browsers.h"
#include "korvala/platform/wifi_join.h"

namespace korvala::platform {
namespace {

using korvala::testing::FakePrograms;
using korvala::testing::ProgramRecord;

// Holds characters that a shell or a URL decoder would change: "&" would split a command, and %41
// would turn into "A". The tests expect it back unaltered as one argument.
const std::string kUrl = "https://example.com/a?x=1&y=%41#f";

// Describes a browser whose program is one of the fakes, so that opening it leaves a record under
// the launcher's name.
InstalledBrowser fake_browser(const FakePrograms& fakes, std::string id, std::string name,
                              std::string launcher) {
  fakes.bin();
  return {std::move(id), std::move(name), (fakes.bin() / launcher).string(), true, launcher};
}

TEST(OpenUrlInBrowser, ChoosesAsSpecified) {
  struct Case {
    const char* label;
    // nullopt means that no browser was asked for.
    std::optional<std::string_view> id;
    bool private_window;
    bool browsers_detected;
    const char* program;  // whose record is expected
    std::vector<std::string> argv;
  };
  // The id decides first. An id that is not detected, or "default", falls to xdg-open in a normal
  // window, but a private window needs a browser with a known switch, so there the first detected
  // one is used. With no browser detected the page still opens through xdg-open, without any
  // private switch.
  const std::vector<Case> cases = {
      {"undetected id, private: first detected with its switch",
       "opera",
       true,
       true,
       "microsoft-edge",
       {"-inprivate", kUrl}},
      {"undetected id, normal: default", "opera", false, true, "xdg-open", {kUrl}},
      {"\"default\": default although detected", "default", false, true, "xdg-open", {kUrl}},
      {"\"default\", private: first detected",
       "default",
       true,
       true,
       "microsoft-edge",
       {"-inprivate", kUrl}},
      {"empty id, normal: default", "", false, true, "xdg-open", {kUrl}},
      {"private without browsers: default, not private",
       std::nullopt,
       true,
       false,
       "xdg-open",
       {kUrl}},
      {"detected id, private", "firefox", true, true, "firefox", {"-private-window", kUrl}},
      {"detected id, normal", "chrome", false, true, "google-chrome", {kUrl}},
      {"detected id, private chrome", "chrome", true, true, "google-chrome", {"--incognito", kUrl}},
  };
  for (const Case& c : cases) {
    // Fresh fakes for each row, so the single record expected below can only come from this call.
    FakePrograms fakes({"microsoft-edge", "google-chrome", "firefox", "xdg-open"});
    std::vector<InstalledBrowser> detected;
    if (c.browsers_detected) {
      // Detection is passed in and not performed, and the order counts: Edge stands first, so it
      // is the one chosen for a private window without a usable id.
      detected = {fake_browser(fakes, "edge", "Microsoft Edge", "microsoft-edge"),
                  fake_browser(fakes, "chrome", "Google Chrome", "google-chrome"),
                  fake_browser(fakes, "firefox", "Mozilla Firefox", "firefox")};
    }
    auto opened = open_url_in_browser(kUrl, c.id, c.private_window, detected);
    ASSERT_TRUE(opened.has_value()) << c.label << ": " << opened.error();
    // The opened program runs on its own, so its record may appear only after open_url_in_browser
    // has returned.
    const auto records = fakes.wait_for(1);
    ASSERT_EQ(records.size(), 1u) << c.label;
    EXPECT_EQ(records[0].name, c.program) << c.label;
    EXPECT_EQ(records[0].argv, c.argv) << c.label;
  }
}

TEST(OpenUrlInBrowser, FailureTexts) {
  FakePrograms fakes({}, "");
  // The browser counts as detected but its program does not exist, so the failure comes from
  // starting it, and the text carries its display name.
  const InstalledBrowser gone{"chrome", "Google Chrome", "/nonexistent/chrome", true, "chrome"};
  EXPECT_EQ(open_url_in_browser(kUrl, "chrome", false, {gone}).error(),
            "Failed to open Google Chrome: No such file or directory (os error 2)");
  EXPECT_EQ(open_url_in_browser(kUrl, std::nullopt, false, {}).error(),
            "Failed to open default browser: No such file or directory (os error 2)");
}

// The first entry is the program and the rest are its arguments: quotes, command substitutions, a
// line break, a leading dash. Were a shell to interpret the last one, it would create a file named
// "pwned".
const std::vector<std::string> kHostileArguments = {
    "prog", "", " a b", "'", "\"", ";", "$(id)", "`id`", "a\nb", "-x", "x; touch pwned"};

TEST(LaunchInTerminal, EveryArgumentArrivesWholeThroughTheTerminal) {
  struct Case {
    std::vector<std::string> programs;
    const char* terminal;
  };
  // With both terminals on PATH x-terminal-emulator is taken; with only xterm there, that is the
  // fallback.
  for (const Case& c : {Case{{"x-terminal-emulator", "xterm", "prog"}, "x-terminal-emulator"},
                        Case{{"xterm", "prog"}, "xterm"}}) {
    FakePrograms fakes({}, "");
    for (const auto& name : c.programs) fakes.add(name);
    std::vector<EnvironmentPair> environment;
    environment.push_back({"PGPASSWORD", SecretText("s3cret")});
    ASSERT_TRUE(launch_in_terminal(kHostileArguments, environment).has_value());
    // Two records are due, one from the terminal and one from the program it runs in turn.
    const auto records = fakes.wait_for(2);
    ASSERT_EQ(records.size(), 2u) << c.terminal;
    const auto terminal = fakes.records_of(c.terminal);
    ASSERT_EQ(terminal.size(), 1u) << c.terminal;
    // The expected terminal arguments are built from the command alone, so the password from the
    // environment cannot be among them.
    EXPECT_EQ(terminal[0].argv, terminal_arguments(kHostileArguments));
    const auto program = fakes.records_of("prog");
    ASSERT_EQ(program.size(), 1u) << c.terminal;
    // Records leave out the program's own name, hence the comparison from the second entry on.
    EXPECT_EQ(program[0].argv,
              std::vector<std::string>(kHostileArguments.begin() + 1, kHostileArguments.end()));
    EXPECT_EQ(program[0].environment.at("PGPASSWORD"), "s3cret");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
  }
}

TEST(LaunchInTerminal, NoTerminalGivesTheErrorText) {
  FakePrograms fakes({}, "");
  EXPECT_EQ(launch_in_terminal({"prog"}, {}).error(),
            "Could not launch Windows Terminal or PowerShell: No such file or directory (os "
            "error 2)");
}

// Were "&" replaced last, the "&" of entities already written would be escaped again and "<" would
// end as "&amp;lt;". Input that already looks escaped gets no special treatment: "&amp;" becomes
// "&amp;amp;".
TEST(XmlEscape, FiveCharactersAmpersandFirst) {
  EXPECT_EQ(xml_escape("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("\"x\">"), "&quot;x&quot;&gt;");
  EXPECT_EQ(xml_escape("é\n\t;"), "é\n\t;");
}

// Compares the whole text, since the network name appears twice and both places need escaping, as
// does the key. The last argument decides nonBroadcast, and the call at the end checks its other
// value.
TEST(WlanProfile, TwentyFourLinesWithEscapedSsidAndKey) {
  const SecretText profile = build_wlan_profile("Café & <Bar>", "k\"'&", true);
  EXPECT_EQ(profile.view(),
            "<?xml version=\"1.0\"?>\n"
            "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
            "    <name>Café &amp; &lt;Bar&gt;</name>\n"
            "    <SSIDConfig>\n"
            "        <SSID><name>Café &amp; &lt;Bar&gt;</name></SSID>\n"
            "        <nonBroadcast>true</nonBroadcast>\n"
            "    </SSIDConfig>\n"
            "    <connectionType>ESS</connectionType>\n"
            "    <connectionMode>auto</connectionMode>\n"
            "    <MSM>\n"
            "        <security>\n"
            "            <authEncryption>\n"
            "                <authentication>WPA2PSK</authentication>\n"
            "                <encryption>AES</encryption>\n"
            "                <useOneX>false</useOneX>\n"
            "            </authEncryption>\n"
            "            <sharedKey>\n"
            "                <keyType>passPhrase</keyType>\n"
            "                <protected>false</protected>\n"
            "                <keyMaterial>k&quot;&apos;&amp;</keyMaterial>\n"
            "            </sharedKey>\n"
            "        </security>\n"
            "    </MSM>\n"
            "</WLANProfile>");
  EXPECT_NE(build_wlan_profile("n", "k", false).view().find("<nonBroadcast>false<"),
            std::string_view::npos);
}

// nmcli's reading of a password-file line: the part after the first ":", unescaped edge
// white space stripped, C escapes (\\, \ooo, \n, \t...) decoded.
std::string nmcli_reads(std::string_view line) {
  // Cuts at the first colon only, so colons inside the key survive. Without a colon find gives
  // npos, and npos + 1 wraps to 0, which keeps the whole line.
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::string out;
  std::size_t keep = 0;  // length up to the last escaped or non-blank byte
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      if (next >= '0' && next <= '7') {
        int code = 0;
        std::size_t digits = 0;
        // Reads at most three octal digits: \011 gives 0, then 1, then 1 * 8 + 1 = 9, a tab.
        while (digits < 3 && i < value.size() && value[i] >= '0' && value[i] <= '7') {
          code = code * 8 + (value[i++] - '0');
          ++digits;
        }
        // The digit loop has already stepped past the last digit and the for loop will step again,
        // so one step is taken back.
        --i;
        out.push_back(static_cast<char>(code));
      } else {
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
      }
      // An escaped byte counts as content even when it is a blank. In "a\040 " the escaped space
      // is kept and the plain one after it is cut, giving "a ".
      keep = out.size();
    } else {
      out.push_back(value[i]);
      if (value[i] != ' ' && value[i] != '\t') keep = out.size();
    }
  }
  out.resize(keep);
  return out;
}

// Points XDG_RUNTIME_DIR at an empty folder of the test's own, so that a test can check whether a
// join left anything behind there.
class WifiJoin : public ::testing::Test {
 protected:
  WifiJoin() { env_.set("XDG_RUNTIME_DIR", runtime_.path().string()); }
  WifiJoinRequest request(std::string_view key) {
    WifiJoinRequest r;
    // A network name that looks like an nmcli option. It has to arrive as a plain value and not
    // change what the command does.
    r.ssid = "--ask";
    r.key = key;
    r.hidden = true;
    r.profile_id = "0b5c6ad6-6d1e-4a35-9c3e-5d7a43b1c0aa";
    return r;
  }
  TempDir runtime_;
  EnvGuard env_;
};

TEST_F(WifiJoin, KeyGoesOnStdinEscapedForNmcliAndProfileByUuid) {
  // Holds what a line-based password file could spoil: blanks at both ends, a backslash, a colon,
  // a tab and a control byte.
  const std::string key = "  a\\b:c=d\t \x01 ";
  FakePrograms fakes({"nmcli"});
  auto joined = join_wifi_network(request(key));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  const auto runs = fakes.records_of("nmcli");
  ASSERT_EQ(runs.size(), 3u);
  std::map<std::string, ProgramRecord> by_verb;
  // Files the runs by verb, which stands second, as in "connection add", or fourth after "--wait
  // 30". The checks below thus do not depend on the order of the records.
  for (const auto& run : runs) by_verb[run.argv.at(run.argv[0] == "--wait" ? 3 : 1)] = run;
  EXPECT_EQ(by_verb["delete"].argv,
            (std::vector<std::string>{"connection", "delete", "uuid", request("").profile_id}));
  const std::vector<std::string> add = by_verb["add"].argv;
  ASSERT_EQ(add.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(add.begin(), add.begin() + 14),
            (std::vector<std::string>{"connection", "add", "type", "wifi", "con-name", "--ask",
                                      "ssid", "--ask", "connection.uuid", request("").profile_id,
                                      "wifi.hidden", "yes", "wifi-sec.key-mgmt", "wpa-psk"}));
  EXPECT_EQ(add[14], "connection.permissions");
  // Checked apart from the fixed arguments because the user name differs between machines. "user:"
  // is five characters long, so a longer text means that a name follows.
  EXPECT_TRUE(add[15].starts_with("user:") && add[15].size() > 5) << add[15];
  EXPECT_EQ(by_verb["up"].argv,
            (std::vector<std::string>{"--wait", "30", "connection", "up", "uuid",
                                      request("").profile_id, "passwd-file", "/dev/stdin"}));
  const std::string input = by_verb["up"].input;
  ASSERT_TRUE(input.starts_with("802-11-wireless-security.psk:")) << input;
  ASSERT_TRUE(input.ends_with("\n"));
  // Takes off the final line break and decodes the line the way nmcli would. Comparing the decoded
  // key leaves the choice of escapes open.
  EXPECT_EQ(nmcli_reads(input.substr(0, input.size() - 1)), key);
  // Other programs can see the arguments of a running process, so no part of the key may appear
  // there; this looks for its "a\b" fragment in all runs.
  for (const auto& run : runs)
    for (const auto& argument : run.argv) EXPECT_EQ(argument.find("a\\b"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(runtime_.path()));
}

TEST_F(WifiJoin, FailuresGiveNmclisMessageOrTheStartText) {
  {
    FakePrograms fakes({"nmcli"});
    fakes.set("EXIT", "nmcli", "4");
    // The message is trimmed, the byte that is not UTF-8 becomes U+FFFD, and standard error wins
    // over the text on standard output. The next block shows standard output being used when no
    // error text is set.
    fakes.set("STDERR", "nmcli", "  Error: \xff secrets were required.\n");
    fakes.set("STDOUT", "nmcli", "ignored");
    EXPECT_EQ(join_wifi_network(request("k")).error(),
              "Error: \xEF\xBF\xBD secrets were required.");
  }
  {
    FakePrograms fakes({"nmcli"});
    fakes.set("EXIT", "nmcli", "1");
    fakes.set("STDOUT", "nmcli", "out text\n");
    EXPECT_EQ(join_wifi_network(request("k")).error(), "out text");
  }
  {
    // An nmcli that never answers is ended at the limit; silent, it gets a text of ours.
    FakePrograms fakes({"nmcli"});
    fakes.set("SLEEP", "nmcli", "30");
    WifiJoinLimits limits;
    // Far below the 30 seconds the fake sleeps, so the limit is what ends the run and the test
    // stays short.
    limits.per_run = std::chrono::milliseconds(200);
    EXPECT_EQ(join_wifi_network(request("k"), limits).error(), "nmcli did not answer in time.");
  }
  // With no nmcli to be found, the error comes from the failed start and not from the program's
  // output.
  FakePrograms fakes({}, "");
  EXPECT_EQ(join_wifi_network(request("k")).error(),
            "netsh wlan add profile failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvala::platform

namespace korvala::platform {
namespace {

// Once through the real xterm on a private display (ctest runs it under with_x_display.sh;
// the terminal ends with that display).
TEST(RealXterm, EveryArgumentArrivesWhole) {
  // Needs both variables, so an ordinary run with a display of its own does not open a terminal
  // window there.
  if (std::getenv("KORVALA_REAL_XTERM") == nullptr || std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "runs on a private X display only";
  // Only the program is a fake. With no x-terminal-emulator among the fakes, the launcher falls
  // back to xterm, which the link below points at the real one.
  korvala::testing::FakePrograms fakes({"prog"}, "");
  std::filesystem::create_symlink("/usr/bin/xterm", fakes.bin() / "xterm");
  fakes.set("CLOSE_STDIN", "prog", "1");  // its stdin is the terminal
  ASSERT_TRUE(launch_in_terminal(kHostileArguments, {}).has_value());
  // One record is expected and not two, because the real xterm does not write any.
  const auto records = fakes.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv,
            std::vector<std::string>(kHostileArguments.begin() + 1, kHostileArguments.end()));
}

}  // namespace
}  // namespace korvala::platform
