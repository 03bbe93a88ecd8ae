// The Wi-Fi profile document of a Windows join, the same on every build.
#include "korvala/platform/wifi_join.h"

#include "korvala/platform/launchers.h"

namespace korvala::platform {

SecretText build_wlan_profile(std::string_view ssid, std::string_view key, bool hidden) {
  const std::string name = xml_escape(ssid);
  const SecretText material = xml_escape_secret(key);
  SecretText out;
  const auto line = [&out](std::string_view text) {
    if (!out.empty()) out.push_back('\n');
    out.append(text);
  };
  line("<?xml version=\"1.0\"?>");
  line("<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">");
  line("    <name>" + name + "</name>");
  line("    <SSIDConfig>");
  line("        <SSID><name>" + name + "</name></SSID>");
  line(std::string("        <nonBroadcast>") + (hidden ? "true" : "false") + "</nonBroadcast>");
  line("    </SSIDConfig>");
  line("    <connectionType>ESS</connectionType>");
  line("    <connectionMode>auto</connectionMode>");
  line("    <MSM>");
  line("        <security>");
  line("            <authEncryption>");
  line("                <authentication>WPA2PSK</authentication>");
  line("                <encryption>AES</encryption>");
  line("                <useOneX>false</useOneX>");
  line("            </authEncryption>");
  line("            <sharedKey>");
  line("                <keyType>passPhrase</keyType>");
  line("                <protected>false</protected>");
  line("                <keyMaterial>");
  out.append(material.view());
  out.append("</keyMaterial>");
  line("            </sharedKey>");
  line("        </security>");
  line("    </MSM>");
  line("</WLANProfile>");
  return out;
}

SecretText nmcli_escape_value(std::string_view value) {
  SecretText out;
  out.reserve(value.size() + 8);
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out.append("\\\\");
    } else if (c <= 0x20 || c == 0x7F) {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out.append(std::string_view(octal, 4));
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace korvala::platform
