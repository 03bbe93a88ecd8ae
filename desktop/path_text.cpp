// Path to text conversion with replacement of what has no text form.
#include "path_text.h"

#include "korvala/unicode/unicode.h"

namespace korvala::desktop {

std::string path_to_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (unicode::is_valid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t position = 0;
  while (position < bytes.size()) unicode::append_utf8(text, unicode::decode_next(bytes, position));
  return text;
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace korvala::desktop
