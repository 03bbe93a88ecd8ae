// HTML escaping and URI component encoding into plain strings.
#include "korvala/tools/html_text.h"

namespace korvala {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text);
  return out;
}

}  // namespace korvala
