// Unicode text operations on UTF-8 (validity, code points, white space, case, canonical
// decomposition, character classes), so every unit treats text the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace korvala::unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes the code point that starts at `position` and moves `position` past it.
// An ill-formed sequence yields U+FFFD and skips its maximal ill-formed prefix, so
// decoding always advances and never reads past the end.
char32_t decode_next(std::string_view text, std::size_t& position) noexcept;

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF is
// written as U+FFFD. Works for std::string and SecretText alike.
template <class Text>
void append_utf8(Text& out, char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = replacement_character;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The code points of a UTF-8 text, with their byte offsets:
//   for (auto it = CodePoints(text).begin(); ...) or for (char32_t c : CodePoints(text))
class CodePoints {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const char32_t*;
    using reference = char32_t;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { load(); }

    char32_t operator*() const noexcept { return current_; }
    // Byte offset of the current code point and its length in bytes.
    std::size_t offset() const noexcept { return offset_; }
    std::size_t length() const noexcept { return next_ - offset_; }

    iterator& operator++() noexcept {
      offset_ = next_;
      load();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.offset_ == b.offset_;
    }

   private:
    void load() noexcept {
      next_ = offset_;
      current_ = offset_ < text_.size() ? decode_next(text_, next_) : 0;
    }
    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t next_ = 0;
    char32_t current_ = 0;
  };

  explicit CodePoints(std::string_view text) noexcept : text_(text) {}
  explicit CodePoints(const char* text) noexcept : text_(text) {}
  // A temporary string would be gone before the loop runs.
  explicit CodePoints(std::string&&) = delete;
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

// Number of code points (characters); an ill-formed sequence counts as one.
std::size_t count_code_points(std::string_view text) noexcept;

// Character properties.
bool is_white_space(char32_t code_point) noexcept;  // Unicode White_Space
bool is_alphabetic(char32_t code_point) noexcept;   // Unicode Alphabetic
bool is_numeric(char32_t code_point) noexcept;      // general category Nd, Nl or No
bool is_mark(char32_t code_point) noexcept;         // general category Mn, Mc or Me

enum class GeneralCategory : std::uint8_t {
  Unassigned,  // Cn
  UppercaseLetter,
  LowercaseLetter,
  TitlecaseLetter,
  ModifierLetter,
  OtherLetter,
  NonspacingMark,
  SpacingMark,
  EnclosingMark,
  DecimalNumber,
  LetterNumber,
  OtherNumber,
  SpaceSeparator,
  LineSeparator,
  ParagraphSeparator,
  Control,
  Format,
  PrivateUse,
  Surrogate,
  DashPunctuation,
  OpenPunctuation,
  ClosePunctuation,
  ConnectorPunctuation,
  OtherPunctuation,
  MathSymbol,
  CurrencySymbol,
  ModifierSymbol,
  OtherSymbol,
  InitialPunctuation,
  FinalPunctuation,
};
GeneralCategory general_category(char32_t code_point) noexcept;

// White_Space removed from both ends; the result views the input.
std::string_view trim_white_space(std::string_view text) noexcept;

// The case mapping of one code point: at most three code points.
struct CaseMapping {
  char32_t code_points[3] = {0, 0, 0};
  std::uint8_t size = 0;
};

// Lower-case mapping, character by character, with no context rules (a final capital
// sigma becomes σ like any other). The full mapping is used, so U+0130 becomes
// "i" + U+0307. This is the one lower-case helper of the program: title sort keys,
// search and every "lower-cased (Unicode)" comparison use it.
CaseMapping lower_mapping(char32_t code_point) noexcept;
std::string to_lower(std::string_view text);

// Full upper-case mapping, character by character (ß becomes "SS").
CaseMapping upper_mapping(char32_t code_point) noexcept;
std::string to_upper(std::string_view text);

// Appends a mapping to any text with push_back(char), such as SecretText.
template <class Text>
void append_mapping(Text& out, const CaseMapping& mapping) {
  for (std::uint8_t i = 0; i < mapping.size; ++i) append_utf8(out, mapping.code_points[i]);
}
template <class Text>
void append_lower(Text& out, std::string_view text) {
  for (char32_t c : CodePoints(text)) append_mapping(out, lower_mapping(c));
}
template <class Text>
void append_upper(Text& out, std::string_view text) {
  for (char32_t c : CodePoints(text)) append_mapping(out, upper_mapping(c));
}

// Key of the A to Z orders: the title lower-cased by to_lower, compared byte-wise.
inline std::string title_sort_key(std::string_view title) { return to_lower(title); }

// Canonical decomposition (NFD) with canonical reordering; Hangul syllables become
// their jamo. Ill-formed input bytes become U+FFFD first.
std::string canonical_decomposition(std::string_view text);
// Canonical decomposition of one code point, without reordering.
std::u32string canonical_decomposition_of(char32_t code_point);

// Canonical combining class (0 for starters).
std::uint8_t canonical_combining_class(char32_t code_point) noexcept;

}  // namespace korvala::unicode
