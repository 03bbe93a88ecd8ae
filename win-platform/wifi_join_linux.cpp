// Wi-Fi joins through NetworkManager's nmcli. The profile is addressed by its uuid, never
// by name (a name such as "--ask" would be read as an option), and is kept for this user
// only; the key goes on nmcli's stdin, never on its command line.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "korvala/platform/child_process.h"
#include "korvala/platform/wifi_join.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

std::string login_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(::getuid());
}

// Invalid UTF-8 replaced by U+FFFD, then trimmed.
std::string lossy_trimmed(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      const std::string_view piece = bytes.substr(i, length);
      valid = unicode::is_valid_utf8(piece);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return std::string(unicode::trim_white_space(out));
}

ChildProgram nmcli(std::vector<std::string> arguments) {
  ChildProgram child;
  child.program = "nmcli";
  child.arguments = std::move(arguments);
  return child;
}

}  // namespace

Expected<void, std::string> join_wifi_network(const WifiJoinRequest& request,
                                              const WifiJoinLimits& limits) {
  WaitedRun quiet;
  quiet.capture_output = true;
  quiet.time_limit = limits.per_run;
  (void)run_and_wait(nmcli({"connection", "delete", "uuid", request.profile_id}), quiet);

  auto added = run_and_wait(
      nmcli({"connection", "add", "type", "wifi", "con-name", request.ssid, "ssid", request.ssid,
             "connection.uuid", request.profile_id, "wifi.hidden", request.hidden ? "yes" : "no",
             "wifi-sec.key-mgmt", "wpa-psk", "connection.permissions", "user:" + login_name()}),
      quiet);
  if (!added) return unexpected(std::string(kAddProfileFailedText) + added.error());

  SecretText secrets("802-11-wireless-security.psk:");
  secrets.append(nmcli_escape_value(request.key).view());
  secrets.push_back('\n');
  WaitedRun join = quiet;
  join.input = secrets.view();
  auto joined = run_and_wait(nmcli({"--wait", "30", "connection", "up", "uuid", request.profile_id,
                                    "passwd-file", "/dev/stdin"}),
                             join);
  if (!joined) return unexpected(std::string(kConnectFailedText) + joined.error());
  if (joined->timed_out || joined->exit_status != 0) {
    std::string message = lossy_trimmed(joined->standard_error);
    if (message.empty()) message = lossy_trimmed(joined->standard_output);
    if (message.empty() && joined->timed_out) message = "nmcli did not answer in time.";
    return unexpected(std::move(message));
  }
  return {};
}

}  // namespace korvala::platform
