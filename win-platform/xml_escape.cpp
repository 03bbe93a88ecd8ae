// XML escaping of the five special characters, the same on every build.
#include "korvala/platform/launchers.h"

namespace korvala::platform {

namespace {

template <class Out>
void escape_into(std::string_view text, Out& out) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(text, out);
  return out;
}

SecretText xml_escape_secret(std::string_view text) {
  SecretText out;
  out.reserve(text.size());
  escape_into(text, out);
  return out;
}

}  // namespace korvala::platform
