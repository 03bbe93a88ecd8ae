// Splitting and rebuilding the master key over GF(2^8), and the share tokens.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>

#include "korvala/common/parse_unsigned.h"
#include "korvala/shamir/shamir.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// Must stay upper case and free of dashes: parse_share_token upper-cases its input and splits it
// at dashes before comparing the first part with this.
constexpr std::string_view token_prefix = "KRV1";
// In bytes, so eight hex digits in a token.
constexpr std::size_t checksum_length = 4;

// Every malformed token gets this one error, whichever check refused it.
CryptoError invalid_share() { return CryptoError::of(CryptoError::Kind::InvalidShareFormat); }

// First 4 bytes of SHA-256 over index, threshold, total, payload; false when the digest fails.
bool share_checksum(const ShamirShare& share, std::array<std::uint8_t, checksum_length>& out) {
  // The three header bytes are hashed ahead of the payload, so a changed index, threshold or total
  // alters the checksum just as a changed payload byte does.
  SecureBytes input(3 + share.payload.size(), 0);
  input[0] = share.index;
  input[1] = share.threshold;
  input[2] = share.total;
  std::copy(share.payload.begin(), share.payload.end(), input.begin() + 3);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  // The length test keeps the copy below within the bytes that the digest really filled. On
  // failure out is left as the caller passed it.
  const bool ok = EVP_Digest(input.data(), input.size(), digest.data(), &digest_length,
                             EVP_sha256(), nullptr) == 1 &&
                  digest_length >= checksum_length;
  if (ok) std::copy_n(digest.begin(), checksum_length, out.begin());
  // The digest is derived from key material, so it is wiped on success and on failure alike.
  wipe_bytes(digest.data(), digest.size());
  return ok;
}

// Lower-case digits give -1, which is why parse_share_token upper-cases the whole token before any
// decoding.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digit pairs, high half first: "7F" gives 7 << 4 | 15 = 127. A lone last digit would be
// skipped without an error, so callers check the length beforehand. When it returns false, out may
// already hold the pairs decoded before the bad one.
template <class Bytes>
bool decode_hex(std::string_view text, Bytes& out) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// Writes two digits for any byte, 0x0A as "0A", so decode_hex can split the text at fixed
// positions.
template <class Text>
void append_hex(Text& out, std::uint8_t byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

}  // namespace

// Shift-and-add multiplication: each set bit of b adds the current a to the product, and a doubles
// at every step. Addition in this field is XOR. For 0x80 times 2, the first step doubles a to 0x1B
// and the second adds it, giving 0x1B.
std::uint8_t gf256_mul(std::uint8_t a, std::uint8_t b) noexcept {
  std::uint8_t product = 0;
  for (int step = 0; step < 8; ++step) {
    if (b & 1) product ^= a;
    // Has to be read before the shift, because the cast back to eight bits drops the top bit. The
    // dropped bit is then made good by the XOR with 0x1B, which keeps the value inside the field.
    const bool carry = (a & 0x80) != 0;
    a = static_cast<std::uint8_t>(a << 1);
    if (carry) a ^= 0x1B;
    b >>= 1;
  }
  return product;
}

// Square-and-multiply over the bits of 254, so eight rounds are enough. Zero has no inverse and
// yields 0 here; shamir_combine rules that input out by refusing equal indices.
std::uint8_t gf256_inverse(std::uint8_t a) noexcept {
  // a^254 = a^-1, since a^255 = 1 for every non-zero a.
  std::uint8_t result = 1;
  std::uint8_t base = a;
  for (unsigned exponent = 254; exponent > 0; exponent >>= 1) {
    if (exponent & 1) result = gf256_mul(result, base);
    base = gf256_mul(base, base);
  }
  return result;
}

// Each secret byte gets its own line, secret + coefficient * x, and a share holds the values of
// all those lines at one x. Two points fix a line, so two shares are needed to get back to x = 0,
// where the secret lies.
Expected<std::vector<ShamirShare>, CryptoError> shamir_split(ByteView secret) {
  KORVALA_TRY(coefficients, random_bytes(secret.size()));
  std::vector<ShamirShare> shares;
  shares.reserve(shamir_kit_total);
  // Counting starts at 1 because the value at x = 0 is the secret itself.
  for (std::uint8_t x = 1; x <= shamir_kit_total; ++x) {
    ShamirShare& share = shares.emplace_back();
    share.index = x;
    share.threshold = shamir_kit_threshold;
    share.total = shamir_kit_total;
    share.payload.resize(secret.size());
    for (std::size_t i = 0; i < secret.size(); ++i) {
      // XOR is the field's addition. For secret byte 0x41 and coefficient 0x80, share 1 gets 0x41
      // ^ 0x80 = 0xC1 and share 2 gets 0x41 ^ 0x1B = 0x5A.
      share.payload[i] = static_cast<std::uint8_t>(secret[i] ^ gf256_mul(coefficients[i], x));
    }
  }
  // Whoever holds the coefficients can compute the secret from a single share, so they are wiped
  // once the payloads exist.
  wipe_byte_vector(coefficients);
  return shares;
}

// Evaluates at x = 0 the line through the two points that the shares give for each byte. The
// checks run from threshold to shape to indices, and the first one that fails decides the error.
Expected<LockedSecret, CryptoError> shamir_combine(const ShamirShare& one, const ShamirShare& two) {
  constexpr std::uint64_t given = 2;
  if (one.threshold > given)
    return unexpected(CryptoError::threshold_not_met(one.threshold, given));
  if (two.payload.size() != one.payload.size() || two.threshold != one.threshold) {
    return unexpected(CryptoError::of(CryptoError::Kind::MismatchedShares));
  }
  // Equal indices make the denominator 0, whose inverse comes out as 0, and the key would then be
  // all zero bytes instead of an error. Index 0 is refused with the same error kind, as
  // shamir_split hands out no such share.
  if (one.index == two.index || one.index == 0 || two.index == 0) {
    return unexpected(CryptoError::of(CryptoError::Kind::DuplicateShareIndex));
  }
  // Lagrange weights at 0 for two points a and b: b / (a + b) and a / (a + b).
  const std::uint8_t denominator_inverse = gf256_inverse(one.index ^ two.index);
  // For indices 1 and 2 the denominator is 1 ^ 2 = 3 and its inverse 0xF6, so the weights are 0xF7
  // and 0xF6. They add up to 1, which keeps the secret, while the coefficient's part cancels out.
  const std::uint8_t weight_one = gf256_mul(two.index, denominator_inverse);
  const std::uint8_t weight_two = gf256_mul(one.index, denominator_inverse);
  SecureBytes key(one.payload.size(), 0);
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = gf256_mul(one.payload[i], weight_one) ^ gf256_mul(two.payload[i], weight_two);
  }
  return locked_secret_from_vec(std::move(key));
}

// Index 1 of 3 with threshold 2 and payload 0A 1B 2C 3D gives "KRV1-1OF3T2-0A1B-2C3D-" followed by
// the eight checksum digits. parse_share_token reads this layout back, so the two must change
// together.
SecretText encode_share_token(const ShamirShare& share) {
  SecretText token;
  // A payload byte takes two digits plus half a dash, so three characters per byte leave some room
  // over.
  token.reserve(24 + share.payload.size() * 3);
  token.append(token_prefix);
  token.append("-");
  token.append(std::to_string(share.index));
  token.append("OF");
  token.append(std::to_string(share.total));
  token.append("T");
  token.append(std::to_string(share.threshold));
  for (std::size_t i = 0; i < share.payload.size(); ++i) {
    // Four hex digits, two bytes, per group.
    if (i % 2 == 0) token.push_back('-');
    append_hex(token, share.payload[i]);
  }
  std::array<std::uint8_t, checksum_length> checksum{};
  // A failed digest goes to check here, whereas parse_share_token reports the same failure as an
  // invalid share.
  check(share_checksum(share, checksum), "SHA-256 of a share failed");
  token.push_back('-');
  for (std::uint8_t byte : checksum) append_hex(token, byte);
  return token;
}

// White space is dropped everywhere, not just at the ends, and letters are upper-cased, so a token
// that was wrapped over lines or typed in lower case still reads. A share is returned only after
// its checksum has matched.
Expected<ShamirShare, CryptoError> parse_share_token(std::string_view text) {
  SecretText cleaned;
  for (char32_t c : unicode::CodePoints(unicode::trim_white_space(text))) {
    if (!unicode::is_white_space(c)) unicode::append_mapping(cleaned, unicode::upper_mapping(c));
  }
  const std::string_view token = cleaned.view();

  // These are views into cleaned, as are header and checksum_text below, so cleaned must stay
  // alive and unchanged until decoding is done.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = token.find('-', start);
    // With no dash left, the length is npos and the part runs to the end of the text. Two dashes
    // in a row give an empty part.
    parts.push_back(token.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The least a token can have is prefix, header, one payload group and checksum.
  if (parts.size() < 4 || parts[0] != token_prefix) return unexpected(invalid_share());

  // Positions first: "T" before "OF", or right after it, leaves no total to read.
  const std::string_view header = parts[1];
  const std::size_t of = header.find("OF");
  const std::size_t t = header.find('T');
  // In "1OF3T2" the "OF" is at 1 and the T at 4, which just meets 1 + 3 and leaves one character,
  // "3", for the total. The test also keeps the subtraction t - of - 2 from wrapping around.
  if (of == std::string_view::npos || t == std::string_view::npos || t < of + 3) {
    return unexpected(invalid_share());
  }
  const auto index = parse_unsigned<std::uint8_t>(header.substr(0, of));
  const auto total = parse_unsigned<std::uint8_t>(header.substr(of + 2, t - of - 2));
  const auto threshold = parse_unsigned<std::uint8_t>(header.substr(t + 1));
  if (!index || !total || !threshold) return unexpected(invalid_share());
  // Index 0 would be useless to shamir_combine, and a threshold above the total could not be met
  // by the shares that exist.
  if (*index < 1 || *threshold < 2 || *total < *threshold) return unexpected(invalid_share());

  const std::string_view checksum_text = parts.back();
  // Exactly eight digits, so that given_checksum holds the four bytes that the comparison below
  // reads.
  if (checksum_text.size() != 2 * checksum_length) return unexpected(invalid_share());
  SecretText payload_text;
  // The middle parts are joined before decoding, so where the dashes fall inside the payload makes
  // no difference.
  for (std::size_t i = 2; i + 1 < parts.size(); ++i) payload_text.append(parts[i]);
  // The even length matters because decode_hex would pass over a lone last digit.
  if (payload_text.size() < 2 || payload_text.size() % 2 != 0) return unexpected(invalid_share());

  ShamirShare share;
  share.index = *index;
  share.threshold = *threshold;
  share.total = *total;
  share.payload.reserve(payload_text.size() / 2);
  std::vector<std::uint8_t> given_checksum;
  if (!decode_hex(payload_text.view(), share.payload) ||
      !decode_hex(checksum_text, given_checksum)) {
    return unexpected(invalid_share());
  }
  std::array<std::uint8_t, checksum_length> expected_checksum{};
  // Recomputed from the parsed fields, so a mistyped header number is caught as well as a mistyped
  // payload digit. CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (!share_checksum(share, expected_checksum) ||
      CRYPTO_memcmp(expected_checksum.data(), given_checksum.data(), checksum_length) != 0) {
    return unexpected(invalid_share());
  }
  return share;
}

}  // namespace korvala
