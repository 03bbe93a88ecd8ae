// Text helpers of the pages the program writes for use outside it (the handover card, the
// recovery kit): HTML escaping, URI component encoding and filling a page template.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "korvala/invariant.h"

namespace korvala {

// "&" first, then "<", ">", the double quote and "'". Works for std::string and SecretText.
template <class Text>
void append_html_escaped(Text& out, std::string_view text) {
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
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
}
std::string html_escape(std::string_view text);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
template <class Text>
void append_percent_encoded(Text& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
}
std::string percent_encode_component(std::string_view text);

// Copies the template with each "{{NAME}}" replaced by its value, in one pass, so a value
// that itself holds a marker stays as it is. A marker without a value is a programming
// fault and ends the program.
using PageValue = std::pair<std::string_view, std::string_view>;
template <class Text>
void fill_page_template(Text& out, std::string_view page_template,
                        std::initializer_list<PageValue> values) {
  std::size_t position = 0;
  while (position < page_template.size()) {
    const std::size_t open = page_template.find("{{", position);
    if (open == std::string_view::npos) break;
    const std::size_t close = page_template.find("}}", open + 2);
    check(close != std::string_view::npos, "page template: unclosed marker");
    const std::string_view name = page_template.substr(open + 2, close - open - 2);
    const PageValue* found = nullptr;
    for (const PageValue& value : values) {
      if (value.first == name) found = &value;
    }
    check(found != nullptr, "page template: marker without a value");
    out.append(page_template.substr(position, open - position));
    out.append(found->second);
    position = close + 2;
  }
  out.append(page_template.substr(position));
}

}  // namespace korvala
