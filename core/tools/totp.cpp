// TOTP codes: Base32 keys, otpauth:// parameters, HMAC and dynamic truncation.
#include "korvala/tools/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "korvala/common/parse_unsigned.h"
#include "korvala/json/writer.h"
#include "korvala/unicode/unicode.h"
#include "korvala/url/url.h"

namespace korvala {

namespace {

enum class TotpHash { Sha1, Sha256, Sha512 };

// Lowers the text but not the prefix, so the prefix must be passed in lower case.
bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

void ascii_lower_in_place(UrlText& text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

// Expects digits from 6 to 8, which totp_now checks beforehand: the text buffer holds eight
// characters and 10^8 still fits in 32 bits.
std::optional<SecretText> code_for(const SecureBytes& key, std::uint64_t counter,
                                   std::uint32_t digits, TotpHash hash) {
  const EVP_MD* md = hash == TotpHash::Sha256   ? EVP_sha256()
                     : hash == TotpHash::Sha512 ? EVP_sha512()
                                                : EVP_sha1();
  std::array<unsigned char, 8> message{};
  // Writes the counter big-endian, lowest byte last, as HOTP defines the message; counter 1
  // becomes seven zero bytes and then 0x01.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_length = 0;
  // HMAC hashes a key longer than the hash's block first, as RFC 2104 asks.
  const bool ok = HMAC(md, key.data(), static_cast<int>(key.size()), message.data(), message.size(),
                       mac.data(), &mac_length) != nullptr;
  std::optional<SecretText> result;
  // The offset is at most 15 and four bytes are read from it, so index 18 is the highest touched
  // and 20 bytes are enough.
  if (ok && mac_length >= 20) {
    const unsigned offset = mac[mac_length - 1] & 0x0F;
    // The top bit is masked off, leaving a 31-bit number that reads the same whether signed or
    // unsigned.
    std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                          (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                          static_cast<std::uint32_t>(mac[offset + 3]);
    std::uint32_t modulus = 1;
    for (std::uint32_t i = 0; i < digits; ++i) modulus *= 10;
    value %= modulus;
    std::array<char, 8> text{};
    // Fills from the right so that leading zeros survive: 1234056789 with 6 digits leaves 56789
    // and gives "056789".
    for (std::uint32_t i = digits; i-- > 0;) {
      text[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    result = SecretText(std::string_view(text.data(), digits));
    wipe_bytes(text.data(), text.size());
    value = 0;
  }
  // Placed after the branch so that the MAC is wiped whether or not a code was made.
  wipe_bytes(mac.data(), mac.size());
  return result;
}

}  // namespace

// The key names are literals, so renaming a snapshot field does not change the JSON that readers
// see.
void write_totp_snapshot(json::Writer& writer, const TOTPSnapshot& snapshot) {
  writer.begin_object();
  writer.key("code");
  writer.string(snapshot.code.view());
  writer.key("secondsRemaining");
  writer.unsigned_integer(snapshot.secondsRemaining);
  writer.key("period");
  writer.unsigned_integer(snapshot.period);
  writer.end_object();
}

// Works in two passes: the first drops spaces, hyphens and padding and upper-cases the rest, the
// second packs 5-bit values into bytes. Text with a character outside A-Z and 2-7, or too short
// for one byte, gives no key.
std::optional<SecureBytes> base32_decode_secret(std::string_view text) {
  SecretText kept;
  for (char32_t c : unicode::CodePoints(unicode::trim_white_space(text))) {
    if (unicode::is_white_space(c) || c == '-' || c == '=') continue;
    unicode::append_mapping(kept, unicode::upper_mapping(c));
  }
  if (kept.empty()) return std::nullopt;
  SecureBytes out;
  out.reserve(kept.size() * 5 / 8 + 1);
  std::uint32_t bits = 0;
  int pending = 0;
  for (char c : kept.view()) {
    std::uint32_t v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<std::uint32_t>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      v = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      bits = 0;
      return std::nullopt;
    }
    // At most 7 bits are left over from the last round and 5 are added, so 16 bits hold everything
    // still needed.
    bits = ((bits << 5) | v) & 0xFFFF;
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      // Takes the oldest 8 bits. For "MY" the values 12 and 24 make 408 with 10 bits pending; 408
      // >> 2 is 102, the letter "f", and the 2 leftover bits are dropped.
      out.push_back(static_cast<std::uint8_t>((bits >> pending) & 0xFF));
    }
  }
  bits = 0;
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<TOTPSnapshot> totp_now(std::string_view stored_secret, std::uint64_t unix_secs) {
  const std::string_view trimmed = unicode::trim_white_space(stored_secret);
  if (trimmed.empty()) return std::nullopt;

  std::optional<SecureBytes> secret;
  std::uint32_t digits = 6;
  std::uint64_t period = 30;
  TotpHash hash = TotpHash::Sha1;

  if (ascii_starts_with_ignoring_case(trimmed, "otpauth://")) {
    const auto url = parse_url(trimmed);
    if (!url) return std::nullopt;
    UrlText host(url->hostname());
    // otpauth is not a special scheme, so the URL parser keeps the host's case and "TOTP" has to
    // be lowered here.
    ascii_lower_in_place(host);
    if (host != "totp") return std::nullopt;
    const auto pairs = parse_form_urlencoded(url->query() ? url->query()->view() : "");
    for (const FormPair& pair : pairs) {
      UrlText name = pair.name;
      ascii_lower_in_place(name);
      if (name == "secret") {
        // When a parameter is repeated the last one wins, so a later undecodable secret also
        // discards an earlier good one.
        secret = base32_decode_secret(pair.value.view());
      } else if (name == "digits") {
        // Text that is not a number falls back to the default, whereas a number out of range, such
        // as 9, is rejected after the loop.
        digits = parse_unsigned<std::uint32_t>(pair.value.view()).value_or(6);
      } else if (name == "period") {
        period = parse_unsigned<std::uint64_t>(pair.value.view()).value_or(30);
      } else if (name == "algorithm") {
        UrlText algorithm = pair.value;
        for (auto& c : algorithm)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        // Names other than these two select SHA-1.
        hash = algorithm == "SHA256"   ? TotpHash::Sha256
               : algorithm == "SHA512" ? TotpHash::Sha512
                                       : TotpHash::Sha1;
      }
    }
    if (!secret) return std::nullopt;
    // A zero period would divide by zero below.
    if (digits < 6 || digits > 8 || period == 0) return std::nullopt;
  } else {
    secret = base32_decode_secret(trimmed);
    if (!secret) return std::nullopt;
  }

  auto code = code_for(*secret, unix_secs / period, digits, hash);
  if (!code) return std::nullopt;
  TOTPSnapshot snapshot;
  snapshot.code = std::move(*code);
  // Runs from period down to 1 and is never 0: with period 30, second 59 gives 1 and second 60
  // gives 30.
  snapshot.secondsRemaining = period - unix_secs % period;
  snapshot.period = period;
  return snapshot;
}

}  // namespace korvala
