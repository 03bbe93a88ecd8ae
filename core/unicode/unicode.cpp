// UTF-8 decoding by hand (it runs on every search keystroke); character properties,
// case mappings and decomposition from ICU.
#include "korvala/unicode/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "korvala/invariant.h"

namespace korvala::unicode {
namespace {

// Decodes one code point; `well_formed` tells whether the bytes were valid. On an
// ill-formed sequence `position` moves past its maximal ill-formed prefix (at least
// one byte), the way the W3C and Unicode recommend for U+FFFD substitution.
char32_t decode(std::string_view text, std::size_t& position, bool& well_formed) noexcept {
  // Where char is signed, a byte from 0x80 up would be negative, and the range tests below would
  // fail without this cast.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  well_formed = true;
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t needed = 0;
  // Allowed range of the second byte only; some lead bytes narrow it, while later bytes use the
  // full 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. Like stray
  // continuation bytes and leads above 0xF4, they end in the last branch and consume one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // Rejects overlong forms: E0 80 80 would spell U+0000 in three bytes. The 0x90 limit after
    // 0xF0 does the same for four.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++position;
    well_formed = false;
    return replacement_character;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    const std::size_t at = position + i;
    const unsigned char lower_bound = i == 1 ? low : 0x80;
    const unsigned char upper_bound = i == 1 ? high : 0xBF;
    if (at >= text.size() || byte(at) < lower_bound || byte(at) > upper_bound) {
      // Stops on the offending byte, not after it, so that it is read again as a lead: E2 82 41
      // gives U+FFFD and then "A".
      position = at;
      well_formed = false;
      return replacement_character;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (byte(at) & 0x3F);
  }
  position += needed + 1;
  return value;
}

// A high bit in one byte survives the OR, so a single test at the end suffices. Empty text counts
// as ASCII.
bool is_ascii(std::string_view text) noexcept {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

icu::UnicodeString to_utf16(char32_t code_point) {
  return icu::UnicodeString(static_cast<UChar32>(code_point));
}

// Copies a UTF-16 result of at most three code points into a CaseMapping.
CaseMapping mapping_from_utf16(const UChar* units, int32_t length) {
  CaseMapping mapping;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Advances i by one unit, or by two for a surrogate pair.
    U16_NEXT(units, i, length, c);
    // Guards the three slots of the mapping; U+FB03, the ffi ligature, fills them with F, F, I.
    check(mapping.size < 3, "case mapping longer than three code points");
    mapping.code_points[mapping.size++] = static_cast<char32_t>(c);
  }
  return mapping;
}

// The instance is a singleton owned by ICU and must not be deleted.
const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
  check(U_SUCCESS(status) && instance != nullptr, "ICU NFD data missing");
  return *instance;
}

// CodePoints yields U+FFFD for ill-formed bytes, so the copy is valid UTF-8 but may be longer than
// the input.
std::string well_formed_copy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : CodePoints(text)) append_utf8(out, c);
  return out;
}

}  // namespace

// Stops at the first ill-formed sequence; empty text is valid.
bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t position = 0;
  bool well_formed = true;
  while (position < text.size()) {
    decode(text, position, well_formed);
    if (!well_formed) return false;
  }
  return true;
}

// The caller must ensure position < text.size(), because the lead byte is read unchecked. The
// position moves by at least one byte on each call, which is what ends the loops built on it.
char32_t decode_next(std::string_view text, std::size_t& position) noexcept {
  bool well_formed = true;
  return decode(text, position, well_formed);
}

// An ill-formed prefix counts as one, matching the single U+FFFD it decodes to.
std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    decode_next(text, position);
    ++count;
  }
  return count;
}

// Covers more than ASCII, for example the no-break space U+00A0 and the ideographic space U+3000.
bool is_white_space(char32_t code_point) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

// Wider than the letter categories: the Roman numeral U+2160 is a LetterNumber and yet alphabetic.
bool is_alphabetic(char32_t code_point) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ALPHABETIC);
}

// Goes by category, so the fraction U+00BD counts, while the Chinese numeral U+4E00, an
// OtherLetter, does not.
bool is_numeric(char32_t code_point) noexcept {
  const GeneralCategory category = general_category(code_point);
  return category == GeneralCategory::DecimalNumber || category == GeneralCategory::LetterNumber ||
         category == GeneralCategory::OtherNumber;
}

bool is_mark(char32_t code_point) noexcept {
  const GeneralCategory category = general_category(code_point);
  return category == GeneralCategory::NonspacingMark || category == GeneralCategory::SpacingMark ||
         category == GeneralCategory::EnclosingMark;
}

// Translates ICU's enum by name, so the two enums need not share numeric values; is_numeric and
// is_mark build on the result. U_UNASSIGNED has no case of its own and takes the default.
GeneralCategory general_category(char32_t code_point) noexcept {
  switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(code_point)))) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::UppercaseLetter;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::LowercaseLetter;
    case U_TITLECASE_LETTER:
      return GeneralCategory::TitlecaseLetter;
    case U_MODIFIER_LETTER:
      return GeneralCategory::ModifierLetter;
    case U_OTHER_LETTER:
      return GeneralCategory::OtherLetter;
    case U_NON_SPACING_MARK:
      return GeneralCategory::NonspacingMark;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::SpacingMark;
    case U_ENCLOSING_MARK:
      return GeneralCategory::EnclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::DecimalNumber;
    case U_LETTER_NUMBER:
      return GeneralCategory::LetterNumber;
    case U_OTHER_NUMBER:
      return GeneralCategory::OtherNumber;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::SpaceSeparator;
    case U_LINE_SEPARATOR:
      return GeneralCategory::LineSeparator;
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::ParagraphSeparator;
    case U_CONTROL_CHAR:
      return GeneralCategory::Control;
    case U_FORMAT_CHAR:
      return GeneralCategory::Format;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::PrivateUse;
    case U_SURROGATE:
      return GeneralCategory::Surrogate;
    case U_DASH_PUNCTUATION:
      return GeneralCategory::DashPunctuation;
    case U_START_PUNCTUATION:
      return GeneralCategory::OpenPunctuation;
    case U_END_PUNCTUATION:
      return GeneralCategory::ClosePunctuation;
    case U_CONNECTOR_PUNCTUATION:
      return GeneralCategory::ConnectorPunctuation;
    case U_OTHER_PUNCTUATION:
      return GeneralCategory::OtherPunctuation;
    case U_MATH_SYMBOL:
      return GeneralCategory::MathSymbol;
    case U_CURRENCY_SYMBOL:
      return GeneralCategory::CurrencySymbol;
    case U_MODIFIER_SYMBOL:
      return GeneralCategory::ModifierSymbol;
    case U_OTHER_SYMBOL:
      return GeneralCategory::OtherSymbol;
    case U_INITIAL_PUNCTUATION:
      return GeneralCategory::InitialPunctuation;
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::FinalPunctuation;
    default:
      return GeneralCategory::Unassigned;
  }
}

// Makes one forward pass that remembers the start of the first and the end of the last non-space
// character. For "  a b " these are 2 and 5, which gives "a b". The result is a view into the
// caller's text, so that text must outlive it.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (auto it = CodePoints(text).begin(), last = CodePoints(text).end(); it != last; ++it) {
    if (is_white_space(*it)) continue;
    // text.size() stands for "nothing found yet"; no character can start there.
    if (begin == text.size()) begin = it.offset();
    end = it.offset() + it.length();
  }
  // With nothing but white space, end is still 0 and an empty view is returned.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

// Maps one code point without its neighbours, so capital sigma becomes the ordinary small sigma
// even at the end of a word.
CaseMapping lower_mapping(char32_t code_point) noexcept {
  CaseMapping mapping;
  if (code_point == 0x0130) {
    // The only unconditional lower-case mapping to more than one character.
    mapping.code_points[0] = U'i';
    mapping.code_points[1] = 0x0307;
    mapping.size = 2;
    return mapping;
  }
  mapping.code_points[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(code_point)));
  mapping.size = 1;
  return mapping;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // ASCII text needs no decoding and no ICU lookup, and its length stays the same.
  if (is_ascii(text)) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  append_lower(out, text);
  return out;
}

// One character may become several: U+00DF gives "SS". That is why the result is a CaseMapping and
// not a single code point.
CaseMapping upper_mapping(char32_t code_point) noexcept {
  // ASCII is handled without ICU. Surrogates and values above U+10FFFF are not characters, so they
  // are handed back unchanged instead of being converted to UTF-16.
  if (code_point < 0x80 || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
      code_point > 0x10FFFF) {
    CaseMapping mapping;
    mapping.code_points[0] =
        code_point >= U'a' && code_point <= U'z' ? code_point - 32 : code_point;
    mapping.size = 1;
    return mapping;
  }
  const icu::UnicodeString source = to_utf16(code_point);
  // Three code points need at most six UTF-16 units, so eight leave room.
  UChar result[8];
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no language-specific rules such as Turkish dotted I.
  const int32_t length = u_strToUpper(result, 8, source.getBuffer(), source.length(), "", &status);
  check(U_SUCCESS(status) && length <= 8, "ICU upper-case mapping failed");
  return mapping_from_utf16(result, length);
}

std::string to_upper(std::string_view text) {
  std::string out;
  // This is a starting size, not a bound: U+0149 takes two bytes and its upper case takes three.
  out.reserve(text.size());
  append_upper(out, text);
  return out;
}

std::string canonical_decomposition(std::string_view text) {
  // ASCII is already its own canonical decomposition.
  if (is_ascii(text)) return std::string(text);
  // Ill-formed bytes are replaced before normalizing, so ICU receives valid UTF-8. The local
  // string must live until the call ends, as the StringPiece only points into it.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : well_formed_copy(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 2);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfd().normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                      nullptr, status);
  check(U_SUCCESS(status), "ICU canonical decomposition failed");
  return out;
}

// Gives the full decomposition as code points: U+00E9 becomes U+0065 and U+0301, and a character
// without one comes back alone.
std::u32string canonical_decomposition_of(char32_t code_point) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfd().normalize(to_utf16(code_point), status);
  check(U_SUCCESS(status), "ICU canonical decomposition failed");
  std::u32string out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Steps over both halves of a surrogate pair, which char32At has already joined.
    i += U16_LENGTH(c);
  }
  return out;
}

// Zero for base characters; U+0301, for instance, has class 230. Canonical ordering sorts runs of
// marks by this number.
std::uint8_t canonical_combining_class(char32_t code_point) noexcept {
  return u_getCombiningClass(static_cast<UChar32>(code_point));
}

}  // namespace korvala::unicode
