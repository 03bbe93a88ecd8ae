// Standard base64 with padding. The decoder is strict, so every byte string has exactly
// one accepted text: no whitespace, no missing or extra "=", no stray low bits.
#include <array>
#include <string>

#include "korvala/crypto/sealing.h"

namespace korvala {

namespace {

// Turns bytes into base64 text and back, three bytes to four symbols, by packing each group into
// the low 24 bits of an integer. Both directions draw on one symbol string: the encoder indexes
// it, and the decoder uses an inverse table built from it at compile time. The decoder reports the
// first problem it meets as text and wipes any partial output.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries stay -1 for bytes outside the alphabet, '=' included, so one sign test rejects them.
constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto decoding = decoding_table();

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(alphabet[group >> 18 & 63]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(alphabet[group >> 6 & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte fills two symbols and two fill three: the byte 0x41 makes the group
    // 0x410000, symbols 16 and 16, and the text "QQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[group >> 18 & 63]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Expected<SecureBytes, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return unexpected(std::string("invalid base64: length is not a multiple of 4"));
  }
  std::size_t padding = 0;
  // The length check ensures at least four characters here, so reading the second to last is in
  // bounds. A '=' anywhere else is looked up like a symbol and refused.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  SecureBytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t symbols = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint32_t value = 0;
      if (j < symbols) {
        const std::int8_t decoded = decoding[static_cast<unsigned char>(text[i + j])];
        if (decoded < 0) {
          wipe_byte_vector(out);
          return unexpected(std::string("invalid base64: unexpected character at offset ") +
                            std::to_string(i + j));
        }
        value = static_cast<std::uint32_t>(decoded);
      }
      group = group << 6 | value;
    }
    // Bits of the last symbol that carry no data must be zero.
    const std::uint32_t unused_mask = padding == 2 && last   ? 0xffff
                                      : padding == 1 && last ? 0xff
                                                             : 0;
    // For "QR==" the group is 0x411000; masked with 0xffff it leaves 0x1000, so the text is
    // refused, while "QQ==" gives 0x410000 and passes.
    if ((group & unused_mask) != 0) {
      wipe_byte_vector(out);
      return unexpected(std::string("invalid base64: non-zero trailing bits"));
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace korvala
