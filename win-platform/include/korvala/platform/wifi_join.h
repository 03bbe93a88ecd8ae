// Joining a Wi-Fi network with a key: through NetworkManager's nmcli on Linux. The
// Windows profile document is built here as well, as a pure function.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala::platform {

inline constexpr std::string_view kAddProfileFailedText = "netsh wlan add profile failed: ";
inline constexpr std::string_view kConnectFailedText = "netsh wlan connect failed: ";

struct WifiJoinRequest {
  std::string ssid;      // trimmed by the caller
  std::string_view key;  // as stored, not trimmed
  bool hidden = false;
  std::string profile_id;  // a UUID text: the one profile a repeat replaces
};

struct WifiJoinLimits {
  // Each nmcli run; the join itself asks nmcli to wait 30 s.
  std::chrono::milliseconds per_run{45000};
};

// The WPA2-Personal/AES profile, 24 lines joined by LF, no LF after the last; the SSID
// and the key are XML-escaped.
SecretText build_wlan_profile(std::string_view ssid, std::string_view key, bool hidden);

// The key as nmcli's password file reads it back: "\" doubled, space and control bytes
// as three-digit octal escapes (it strips unescaped edge white space).
SecretText nmcli_escape_value(std::string_view value);

// Removes an earlier profile of this id (failure ignored), adds one for this user only,
// then brings it up with the key on stdin. Errors: a start failure after
// kAddProfileFailedText or kConnectFailedText, or nmcli's message when the join fails.
Expected<void, std::string> join_wifi_network(const WifiJoinRequest& request,
                                              const WifiJoinLimits& limits = {});

}  // namespace korvala::platform
