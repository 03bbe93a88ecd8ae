// Cutting text into paced chunks and naming the keys auto-type presses; the sink beneath
// is the platform's.
#include "korvala/platform/keyboard_input.h"

#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

constexpr std::uint32_t kKeysymTab = 0xff09;
constexpr std::uint32_t kKeysymReturn = 0xff0d;

}  // namespace

Expected<void, std::string> type_unicode_text(std::string_view text, KeySink& sink) {
  // The characters of a password: wiped when freed like the text they came from.
  std::vector<char32_t, WipingAllocator<char32_t>> characters;
  characters.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) characters.push_back(unicode::decode_next(text, at));

  std::size_t start = 0;
  while (start < characters.size()) {
    std::size_t end = start;
    std::size_t units = 0;
    while (end < characters.size()) {
      const std::size_t width = characters[end] >= 0x10000 ? 2 : 1;
      if (units + width > kTypingChunkUnits) break;
      units += width;
      ++end;
    }
    if (!sink.send_chunk(std::span<const char32_t>(characters.data() + start, end - start))) {
      return unexpected(std::string(kSendInputBlocked));
    }
    sink.pause(kTypingChunkPause);
    start = end;
  }
  return {};
}

Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key, KeySink& sink) {
  std::uint32_t keysym = 0;
  if (virtual_key == kVirtualKeyTab) keysym = kKeysymTab;
  if (virtual_key == kVirtualKeyReturn) keysym = kKeysymReturn;
  if (keysym == 0 || !sink.press_keysym(keysym)) return unexpected(std::string(kVirtualKeyBlocked));
  return {};
}

}  // namespace korvala::platform
