// Tests of the Unicode unit: UTF-8 decoding, trimming, case mappings, decomposition
// and character classes.
#include "korvala/unicode/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

namespace korvala::unicode {
namespace {

// Checks the text primitives with small tables of chosen inputs, and checks lower-casing over the
// whole code point range against ICU. Malformed UTF-8 is ordinary input here: the decoder turns it
// into U+FFFD, and the other functions carry that on or write it themselves. Case mapping works on
// one character at a time, without looking at its neighbours or at language rules, and several
// expectations depend on that.
TEST(Unicode, ValidityAndDecodingOfUtf8) {
  struct Case {
    std::string text;
    bool valid;
    std::u32string code_points;
  };
  // A malformed run gives one U+FFFD for each longest piece that could have started a valid
  // character. E2 82 could, so its two bytes give one; after ED the byte A0 is not allowed, so ED
  // A0 80 gives three.
  const std::vector<Case> cases = {
      {"", true, U""},
      {"abc", true, U"abc"},
      {"\xC3\xA0", true, U"\u00E0"},
      {"\xE2\x82\xAC", true, U"\u20AC"},
      {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"\xC0\xAF", false, U"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", false, U"\uFFFD"},                            // truncated: one maximal prefix
      {"a\xE2\x82z", false, U"a\uFFFDz"},
      {"\x80", false, U"\uFFFD"},
      {"\xFF", false, U"\uFFFD"},
  };
  for (const Case& c : cases) {
    // Prints the bytes in escaped form, since invalid UTF-8 would garble the failure message.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    std::u32string decoded;
    for (char32_t cp : CodePoints(c.text)) decoded.push_back(cp);
    EXPECT_EQ(decoded, c.code_points);
    // The count must agree with the decoder on broken input as well: a, E2 82, z counts as 3.
    EXPECT_EQ(count_code_points(c.text), c.code_points.size());
  }
}

TEST(Unicode, CodePointIteratorReportsOffsets) {
  const std::string text = "a\xC3\xA0\xE2\x82\xAC";
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // begin and end come from separate temporary views, so the iterators must compare by position in
  // the text and must outlive the view they came from. The text itself has to stay alive.
  for (auto it = CodePoints(text).begin(); it != CodePoints(text).end(); ++it) {
    spans.emplace_back(it.offset(), it.length());
  }
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {3, 3}}));
}

TEST(Unicode, AppendUtf8RoundTripsAndReplacesInvalid) {
  std::string out;
  // The braces give every element the type char32_t; a list of mixed types would not compile in
  // this loop.
  for (char32_t c : {U'a', char32_t{0xE0}, char32_t{0x20AC}, char32_t{0x1F600}})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA0\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::string bad;
  // A surrogate and a value past U+10FFFF have no UTF-8 form. Both are written as EF BF BD, so the
  // output stays valid.
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, TrimRemovesWhiteSpacePropertyAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\r\n x\n", "x"},
      {"\u00A0\u3000x\u2029", "x"},        // no-break space, ideographic space, paragraph separator
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\u0085x", "x"},                    // next line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(Unicode, CaseMappingsPerCharacter) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  // A mapping can change the length: ß becomes SS, and U+0130 becomes i plus a combining dot.
  // Callers must not assume that the result has as many characters as the input.
  const std::vector<Case> cases = {
      {"AbC", "abc", "ABC"},
      {"Đà Nẵng", "đà nẵng", "ĐÀ NẴNG"},
      {"\u0130", "i\u0307", "\u0130"},  // full lower mapping of I with dot above
      {"I", "i", "I"},                  // no Turkish rule
      {"ΟΔΟΣ", "οδοσ", "ΟΔΟΣ"},         // per character: no final sigma
      {"straße", "straße", "STRASSE"},
      {"\uFB00", "\uFB00", "FF"},
      {"Ä", "ä", "Ä"},
      {"\u01C5", "\u01C6", "\u01C4"},  // title-case digraph
      {"123 !", "123 !", "123 !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_lower(c.text), c.lower);
    EXPECT_EQ(to_upper(c.text), c.upper);
  }
  EXPECT_EQ(title_sort_key("Apple"), title_sort_key("apple"));
}

// lower_mapping takes ICU's simple mapping plus one special case; this proves it equals
// the full root-locale mapping of every single character.
TEST(Unicode, LowerMappingEqualsFullMappingForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are halves of a UTF-16 pair and not characters, so they have no mapping to
    // compare.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Two units, because a character above U+FFFF takes a surrogate pair. Each character is
    // converted alone, so ICU's rule for a sigma at the end of a word does not apply and Σ gives σ
    // on both sides.
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar expected[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t expected_length = u_strToLower(expected, 8, source, source_length, "", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const CaseMapping mapping = lower_mapping(c);
    std::u16string actual;
    // Only the first size entries are meaningful; U+0130 has two of them. They are converted to
    // UTF-16 because ICU's answer is in that form.
    for (std::uint8_t i = 0; i < mapping.size; ++i) {
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(mapping.code_points[i]));
      actual.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
    }
    ASSERT_EQ(actual, std::u16string(reinterpret_cast<const char16_t*>(expected),
                                     static_cast<std::size_t>(expected_length)))
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Unicode, CanonicalDecomposition) {
  struct Case {
    std::string text;
    std::string decomposed;
  };
  // Marks after a base are sorted by combining class: U+0323 has 220 and U+0301 has 230, so the
  // dot below moves ahead of the acute.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"à", "a\u0300"},
      {"ẵ", "a\u0306\u0303"},
      {"Đ", "Đ"},                          // no canonical decomposition
      {"\uD55C", "\u1112\u1161\u11AB"},    // Hangul syllable to jamo
      {"a\u0301\u0323", "a\u0323\u0301"},  // canonical reordering
      {"\uFB01", "\uFB01"},                // compatibility only: unchanged
      {"a\xFF", "a\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical_decomposition(c.text), c.decomposed);
  }
  // Decomposition goes all the way down: ẵ is ă plus a tilde, and ă is again a plus a breve, so
  // three code points come out and not two.
  EXPECT_EQ(canonical_decomposition_of(0x1EB5), (std::u32string{U'a', 0x0306, 0x0303}));
  EXPECT_EQ(canonical_combining_class(0x0301), 230);
  EXPECT_EQ(canonical_combining_class(U'a'), 0);
}

TEST(Unicode, CharacterClasses) {
  struct Case {
    char32_t code_point;
    GeneralCategory category;
    bool alphabetic;
    bool numeric;
    bool mark;
    bool white_space;
  };
  // The flags are separate properties and cannot be derived from one another: U+0345 is both a
  // mark and alphabetic, Roman numeral eight is both alphabetic and numeric, and a line feed is a
  // control character that also counts as white space.
  const std::vector<Case> cases = {
      {U'a', GeneralCategory::LowercaseLetter, true, false, false, false},
      {U'Z', GeneralCategory::UppercaseLetter, true, false, false, false},
      {U'7', GeneralCategory::DecimalNumber, false, true, false, false},
      {0x2167, GeneralCategory::LetterNumber, true, true, false, false},  // Roman numeral eight
      {0x00BD, GeneralCategory::OtherNumber, false, true, false, false},  // one half
      {0x0301, GeneralCategory::NonspacingMark, false, false, true, false},
      {0x0903, GeneralCategory::SpacingMark, true, false, true, false},
      {0x20DD, GeneralCategory::EnclosingMark, false, false, true, false},
      {0x0345, GeneralCategory::NonspacingMark, true, false, true, false},  // alphabetic mark
      {U' ', GeneralCategory::SpaceSeparator, false, false, false, true},
      {U'\n', GeneralCategory::Control, false, false, false, true},
      {U'-', GeneralCategory::DashPunctuation, false, false, false, false},
      {0x4E2D, GeneralCategory::OtherLetter, true, false, false, false},
      {0x0378, GeneralCategory::Unassigned, false, false, false, false},
      {0xE000, GeneralCategory::PrivateUse, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The trace shows the code point in decimal, so U+0345 appears as 837.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
    EXPECT_EQ(general_category(c.code_point), c.category);
    EXPECT_EQ(is_alphabetic(c.code_point), c.alphabetic);
    EXPECT_EQ(is_numeric(c.code_point), c.numeric);
    EXPECT_EQ(is_mark(c.code_point), c.mark);
    EXPECT_EQ(is_white_space(c.code_point), c.white_space);
  }
}

}  // namespace
}  // namespace korvala::unicode
