// The WHATWG URL parser state machine, its host parser (IDNA through ICU's UTS 46,
// IPv4 number forms, IPv6) and the serialisers of the URL API.
#include "korvala/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

using CodePoints = std::vector<char32_t, WipingAllocator<char32_t>>;
// Returned when reading past the input. It lies above U+10FFFF, so no decoded character can be
// mistaken for it.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Requires a character that passed is_ascii_hex; "B" is lowered and gives 1 + 10 = 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Decodes UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
CodePoints decode_utf8(std::string_view text) {
  CodePoints out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(unicode::decode_next(text, i));
  return out;
}

// Encodes the half-open range [from, to); the default end is clipped to the size.
UrlText encode_utf8(const CodePoints& cps, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  UrlText out;
  to = std::min(to, cps.size());
  for (std::size_t i = from; i < to; ++i) unicode::append_utf8(out, cps[i]);
  return out;
}

// Ill-formed UTF-8 becomes U+FFFD, as the standard's "UTF-8 decode without BOM" does.
UrlText sanitize_utf8(std::string_view bytes) { return encode_utf8(decode_utf8(bytes)); }

// SpecialQuery adds the apostrophe to Query, and Path, Userinfo and Component each extend the one
// before. Fragment stands apart: it escapes the backtick but not "#".
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// "%" belongs to Component alone, so in the other sets an existing escape such as %20 passes
// through and is not encoded twice.
bool in_encode_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and bytes of multi-byte UTF-8 sequences are escaped in each set.
  if (b < 0x20 || b > 0x7E) return true;
  const auto any_of = [b](std::string_view chars) {
    return chars.find(static_cast<char>(b)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::Query:
      return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component:
      return any_of(" \"#<>?`{}/:;=@[\\]^|$%&+,");
  }
  return true;
}

// Tests bytes, not code points: U+00E9 is C3 A9 in UTF-8 and is appended as "%C3%A9".
void percent_encode_into(UrlText& out, char32_t cp, EncodeSet set) {
  UrlText bytes;
  unicode::append_utf8(bytes, cp);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_encode_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

// Makes a single pass, so "%2541" gives "%41" and is not decoded again. The result may be
// ill-formed UTF-8, which is why the callers in this file pass it to sanitize_utf8.
UrlText percent_decode(std::string_view bytes) {
  UrlText out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // An incomplete or non-hex escape is kept as plain text, so "%4" and "%zz" stay as they are.
    if (c == '%' && i + 2 < bytes.size() &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "file" is special but has no default port, so it gives nothing, like unknown schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Compares exactly, which works because the Scheme state lowers letters before they are stored.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "%" is not listed, as opaque hosts may keep their escapes; the domain check adds it, because a
// domain has been decoded by then.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------

// A value above 2^32 is kept as 2^32 + 1: every such number fails the same way.
constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;

// The prefix sets the base: "010" is 8, "0x10" is 16 and "08" fails. A bare "0x" leaves no digits
// after the prefix and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Capping at each step keeps the product far below 64 bits, however many digits follow.
    value = std::min(value * radix + digit, kTooBig);
  }
  return value;
}

// The result has at least one part, so back() is valid even for empty text; "a." gives "a" and "".
// The parts point into the given text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<UrlText> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With two numbers the last may take three bytes, so the limit is 1 << 24; with four it is 256.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  UrlText out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(std::to_string((address >> shift) & 0xFF));
    if (shift) out.push_back('.');
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------------

std::optional<UrlText> parse_ipv6(const CodePoints& input) {
  // Starts at zero because pieces skipped by "::" are not written later.
  std::array<std::uint16_t, 8> address{};
  // Index of the next piece to fill; compress holds the index just after the "::", or -1 if there
  // was none.
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t p) { return p < input.size() ? input[p] : kEnd; };
  if (at(pointer) == ':') {
    // A leading colon is allowed only as part of "::".
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" itself takes up one zero piece.
    compress = ++piece_index;
  }
  while (at(pointer) != kEnd) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would make the position of the pieces ambiguous.
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four digits; a fifth one is then no valid separator and fails below.
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so go back and read them again as the decimal first part of
      // an embedded IPv4 address.
      pointer -= static_cast<std::size_t>(length);
      // The IPv4 part fills two pieces, so it may start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEnd) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const int number = static_cast<int>(at(pointer) - '0');
          // -1 means no digit has been read yet, which tells a lone "0" from a leading zero; "01"
          // is rejected.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share a piece: 192 and 168 make 0xC0A8. The index therefore moves on after
        // the second and fourth.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // An IPv4 part can only be the end of the address; the loop above has read up to the end of
      // input.
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end has no piece after it.
      if (at(pointer) == kEnd) return std::nullopt;
    } else if (at(pointer) != kEnd) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. "1::2" is read as 1, 0, 2 with compress 2 and
    // piece_index 3; one swap exchanges indexes 7 and 2 and leaves 1, six zeros, 2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Being strictly greater keeps the first of equal runs, and the starting length of 1 keeps a
    // lone zero from being shortened.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  UrlText out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the run that "::" already stands for.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Elsewhere than at the start, the piece before has already written one of the two colons.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Drops leading zeros but still prints the last digit, so 0 becomes "0" and 0x00A1 becomes
      // "a1".
      if (nibble || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- Domains ----------------------------------------------------------------------

// The URL Standard switches off UTS 46's hyphen and DNS length checks; ICU reports those
// as errors of their own, which are ignored here.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Opened on first use and kept for the life of the process, so callers must not close it. The
// nontransitional options keep U+00DF as a letter of its own instead of turning it into "ss".
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    check(U_SUCCESS(status) && idna != nullptr, "ICU UTS 46 processor unavailable");
    return idna;
  }();
  return instance;
}

std::optional<UrlText> domain_to_ascii(std::string_view domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // An "xn--" label is ASCII but holds encoded text that ICU has to validate, so it must not take
  // the shortcut below.
  bool has_punycode_label = false;
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-')
      has_punycode_label = true;
  }
  // Plain ASCII names only need lowering. Forbidden characters are not looked for here; parse_host
  // does that for both paths.
  if (ascii && !has_punycode_label) {
    UrlText lowered(domain);
    for (auto& c : lowered) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lowered;
  }
  UrlText out;
  out.resize(std::max<std::size_t>(domain.size() * 4 + 64, 256));
  // If the first buffer is too small, ICU reports the needed length and the second attempt uses
  // it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Faults in the name are reported in info.errors, separately from status, so both must be
    // tested.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // Mapping can remove everything, as for a name made of soft hyphens, and an empty domain is
    // refused.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The text is the normalized form, ready to be stored in the URL; for IPv6 it includes the
// brackets.
struct ParsedHost {
  UrlHostKind kind;
  UrlText text;
};

// Tries the kinds in a fixed order: brackets mean IPv6, then a non-special scheme gives an opaque
// host, and the rest is decoded and converted to ASCII before it is split into IPv4 and domain.
std::optional<ParsedHost> parse_host(const CodePoints& input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    CodePoints inner(input.begin() + 1, input.end() - 1);
    auto v6 = parse_ipv6(inner);
    if (!v6) return std::nullopt;
    return ParsedHost{UrlHostKind::Ipv6, std::move(*v6)};
  }
  if (is_opaque) {
    // Opaque hosts are neither decoded nor lowered; beyond this check, controls and non-ASCII
    // characters are merely escaped.
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
    UrlText out;
    for (char32_t c : input) percent_encode_into(out, c, EncodeSet::C0Control);
    return ParsedHost{UrlHostKind::Opaque, std::move(out)};
  }
  // Decoding comes before the IDNA step, so "ex%61mple.com" and "example.com" give the same host.
  const UrlText domain = sanitize_utf8(percent_decode(encode_utf8(input).view()).view());
  auto ascii = domain_to_ascii(domain.view());
  if (!ascii) return std::nullopt;
  // Must follow the decoding, which can bring in such a character: "a%2Fb" contains "/" only by
  // now.
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  if (ends_in_a_number(ascii->view())) {
    auto v4 = parse_ipv4(ascii->view());
    if (!v4) return std::nullopt;
    return ParsedHost{UrlHostKind::Ipv4, std::move(*v4)};
  }
  return ParsedHost{UrlHostKind::Domain, std::move(*ascii)};
}

// Accepts "C:" and the older "C|"; the normalized test below takes the colon alone.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
// Escaped dots count too, so "%2E%2e" climbs a directory just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Each value names what the parser expects at the current character; run switches between them and
// never stores them in the Url.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Builds a Url by walking the input once with a current state, a pointer and a buffer of pending
// characters. A state consumes its character, or steps the pointer back so that the next state
// sees the same one. Parts are written straight into the Url's private fields, and an early return
// discards the half-filled object.
class UrlParser {
 public:
  static std::optional<Url> run(std::string_view raw, const Url* base);

 private:
  // Removes the last path segment, but leaves a lone drive in a file URL, so ".." cannot climb
  // above "C:".
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url.path_[0].view()))
      return;
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

std::optional<Url> UrlParser::run(std::string_view raw, const Url* base) {
  CodePoints all = decode_utf8(raw);
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t first = 0, last = all.size();
  while (first < last && all[first] <= 0x20) ++first;
  while (last > first && all[last - 1] <= 0x20) --last;
  CodePoints input;
  input.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (all[i] != 0x09 && all[i] != 0x0A && all[i] != 0x0D) input.push_back(all[i]);

  Url url;
  State state = State::SchemeStart;
  // Shared by the states. It has to be empty on entering one, except after FileHost, which hands a
  // drive letter over to Path.
  CodePoints buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because rewinding can take the pointer to -1 before the loop's increment.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t p) { return (p >= 0 && p < n) ? input[p] : kEnd; };
  // Looks at the character after p, not at p itself.
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char32_t c) { return at(p + 1) == c; };
  // The letter must be followed by the end or a delimiter: "C:" and "C|/x" match, "C:x" does not.
  const auto starts_with_windows_drive_letter = [&](std::ptrdiff_t p) {
    if (n - p < 2) return false;
    if (!is_ascii_alpha(at(p)) || (at(p + 1) != ':' && at(p + 1) != '|')) return false;
    if (n - p == 2) return true;
    const char32_t third = at(p + 2);
    return third == '/' || third == '\\' || third == '?' || third == '#';
  };

  // The increment runs after each state, so --pointer inside a state means "read this character
  // again".
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme_ = encode_utf8(buffer);
          buffer.clear();
          if (url.scheme_ == "file") {
            // Tested before the base, since file URLs have their own rules for slashes, hosts and
            // drives.
            state = State::File;
          } else if (url.is_special() && base && base->scheme_ == url.scheme_) {
            // With a base of the same special scheme, "http:page" is relative; without one, "page"
            // becomes the host.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::PathOrAuthority;
            // Skips the slash just seen by looking ahead, so the next state starts on the
            // character after it.
            ++pointer;
          } else {
            url.opaque_path_ = true;
            // OpaquePath appends to path_[0], so that one element has to exist first.
            url.path_.assign(1, UrlText());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There was no valid scheme, so start over; the increment brings -1 to the first
          // character.
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // Relative text needs a base, and a base with an opaque path, such as a mailto: URL, can
        // take nothing but a fragment.
        if (!base || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = UrlText();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // The base is not null here: each way into this state has tested it.
        url.scheme_ = base->scheme_;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          // "?" keeps the base's path and replaces its query, "#" keeps both, and empty input
          // keeps both as well. The base's fragment is not inherited.
          if (c == '?') {
            url.query_ = UrlText();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = UrlText();
            state = State::Fragment;
          } else if (c != kEnd) {
            url.query_.reset();
            // The last segment gives way to the new text: "c" against "/a/b?q" becomes "/a/c",
            // without the query.
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          // Two slashes start a new authority, so only the scheme comes from the base.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's authority, while the path stays empty and is built
          // afresh.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // The slashes may be missing: the character is read again, so "https:example.com" has
          // the host example.com.
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Skips any number of slashes and backslashes before the host.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turns out to be part of the user information: "a@b@h" gives the user
          // "a%40b" and the host h. The set used below does not escape "%", so these three
          // characters survive.
          if (at_sign_seen) buffer.insert(buffer.begin(), {U'%', U'4', U'0'});
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // The first colon splits user from password; the flag outlives this loop, so later
            // colons become "%3A" in the password.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_into(password_token_seen ? url.password_ : url.username_, cp,
                                EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Goes back to the first character after the last "@", which works because the buffer
          // holds one entry per input character. At the slash in "host/" this steps back 5, and
          // the increment lands on "h".
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to the IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return std::nullopt;
          url.host_kind_ = host->kind;
          url.host_ = std::move(host->text);
          buffer.clear();
          state = State::Port;
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          --pointer;
          if (url.is_special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host_kind_ = UrlHostKind::Empty;
            url.host_.clear();
          } else {
            auto host = parse_host(buffer, !url.is_special());
            if (!host) return std::nullopt;
            url.host_kind_ = host->kind;
            url.host_ = std::move(host->text);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long row of digits cannot overflow the 32-bit
              // value.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme()) == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // This state is also reached without a scheme in the input, through a file base.
        url.scheme_ = "file";
        url.host_kind_ = UrlHostKind::Empty;
        url.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = UrlText();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = UrlText();
            state = State::Fragment;
          } else if (c != kEnd) {
            url.query_.reset();
            // A new drive replaces the base's whole path; other text replaces just the last
            // segment.
            if (!starts_with_windows_drive_letter(pointer)) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(pointer) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0].view()))
              url.path_.push_back(base->path_[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          const UrlText text = encode_utf8(buffer);
          if (is_windows_drive_letter(text.view())) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_kind_ = UrlHostKind::Empty;
            url.host_.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // In a file URL, localhost means the same as no host and is stored as empty.
            if (host->text == "localhost") {
              url.host_kind_ = UrlHostKind::Empty;
              url.host_.clear();
            } else {
              url.host_kind_ = host->kind;
              url.host_ = std::move(host->text);
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query_ = UrlText();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = UrlText();
          state = State::Fragment;
        } else if (c != kEnd) {
          // Other schemes may end without a path, in which case path_ stays empty.
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEnd || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          // The path buffer holds code points already percent-encoded as ASCII.
          UrlText segment = encode_utf8(buffer);
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          if (is_double_dot(segment.view())) {
            shorten_path(url);
            // A final ".." leaves a directory, so an empty segment keeps the closing slash:
            // "/a/b/.." becomes "/a/".
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(segment.view()) && !slash) {
            // Likewise "/a/." becomes "/a/", while "./" in the middle adds nothing.
            url.path_.emplace_back();
          } else if (!is_single_dot(segment.view())) {
            // Rewrites "C|" to "C:" so that shorten_path recognises the drive later on.
            if (url.scheme_ == "file" && url.path_.empty() &&
                is_windows_drive_letter(segment.view()))
              segment[1] = ':';
            url.path_.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = UrlText();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = UrlText();
            state = State::Fragment;
          }
        } else {
          UrlText encoded;
          // Encodes on the way in; "%" is not escaped, so "%2e" still reaches the dot tests above
          // in its written form.
          percent_encode_into(encoded, c, EncodeSet::Path);
          for (char ch : encoded) buffer.push_back(static_cast<unsigned char>(ch));
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = UrlText();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = UrlText();
          state = State::Fragment;
        } else if (c != kEnd) {
          percent_encode_into(url.path_[0], c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEnd) {
          const EncodeSet set = url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          // Encoding waits until the end of the query; url.query_ was set to empty text by the
          // state that led here, so the dereference is valid.
          for (char32_t cp : buffer) percent_encode_into(*url.query_, cp, set);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = UrlText();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEnd) percent_encode_into(*url.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (c == kEnd && pointer >= n) break;
  }
  return url;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_.view()); }

// Puts the stored parts back together without encoding again, as they were encoded while parsing.
UrlText Url::href() const {
  UrlText out = protocol();
  if (has_host()) {
    out.append("//");
    // A password without a user is written as ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) {
        out.push_back(':');
        out.append(password_);
      }
      out.push_back('@');
    }
    out.append(host());
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path beginning with an empty segment would print as "//x" and be read back
    // as an authority; "/.//x" prevents that.
    out.append("/.");
  }
  out.append(pathname());
  // A present but empty query still prints its "?", unlike in search().
  if (query_) {
    out.push_back('?');
    out.append(*query_);
  }
  if (fragment_) {
    out.push_back('#');
    out.append(*fragment_);
  }
  return out;
}

UrlText Url::protocol() const {
  UrlText out = scheme_;
  out.push_back(':');
  return out;
}

// Default ports were dropped while parsing, so a port shows up here only when it differs from the
// scheme's own.
UrlText Url::host() const {
  UrlText out = host_;
  if (port_) {
    out.push_back(':');
    out.append(std::to_string(*port_));
  }
  return out;
}

UrlText Url::port_text() const { return port_ ? UrlText(std::to_string(*port_)) : UrlText(); }

UrlText Url::pathname() const {
  // An opaque path is a single string and gets no leading slash.
  if (opaque_path_) return path_.empty() ? UrlText() : path_[0];
  UrlText out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

// A missing query and an empty one both give empty text; query_ itself keeps them apart. hash()
// treats fragments the same way.
UrlText Url::search() const {
  if (!query_ || query_->empty()) return UrlText();
  UrlText out = "?";
  out.append(*query_);
  return out;
}

UrlText Url::hash() const {
  if (!fragment_ || fragment_->empty()) return UrlText();
  UrlText out = "#";
  out.append(*fragment_);
  return out;
}

// Origins are written as scheme, host and port; file URLs and non-special schemes other than blob
// give "null".
UrlText Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries another URL as its path and takes over that origin if it is http or
    // https. This goes one level deep, since neither of those is a blob.
    auto inner = parse_url(pathname().view());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return UrlText("null");
  }
  if (!is_special() || scheme_ == "file") return UrlText("null");
  UrlText out = protocol();
  out.append("//");
  out.append(host());
  return out;
}

// Without a base the input has to be absolute.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  std::size_t start = 0;
  // The last pair sets start to one past the size, which ends the loop; "<=" still lets a final
  // empty piece through to be skipped.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    // Skips gaps, so "a=1&&b=2" gives two pairs.
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    UrlText name(sequence.substr(0, eq));
    // Splits at the first "=", so a value may contain more of them; a name without "=" gets an
    // empty value.
    UrlText value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    // Plus signs must turn into spaces before decoding, or an escaped plus would be lost: "a+b%2B"
    // gives "a b+".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.push_back(FormPair{sanitize_utf8(percent_decode(name.view()).view()),
                             sanitize_utf8(percent_decode(value.view()).view())});
  }
  return pairs;
}

}  // namespace korvala
