// Tests of search and sort: folding, the points table, the three orders and stability.
#include "korvala/vault/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korvala/unicode/unicode.h"

namespace korvala {
namespace {

// Runs hand-made summaries through folding, query splitting, scoring and sorting, and compares the
// outcome with fixed tables or with a second, simpler computation. The helper gives items a title,
// a time and a favourite flag, and sets the first id byte to 1 in each, so tests tell items apart
// by title or by a subtitle that holds the input index. reference_fold is the second route for
// folding, and a single scoring pass with a stable sort is the second route for searching. Random
// texts come from fixed seeds.
VaultItemSummary item(std::string title, double updated_at = 0, bool favorite = false) {
  VaultItemSummary summary;
  summary.id[0] = 1;
  summary.title = std::move(title);
  summary.updatedAt = updated_at;
  summary.isFavorite = favorite;
  return summary;
}

// Keeps the result order, so one vector comparison checks both which items came back and where
// they stand.
std::vector<std::string> titles(const std::vector<VaultItemSummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& summary : summaries) out.push_back(summary.title);
  return out;
}

// The folding written the long way: whole-text decomposition with reordering.
std::string reference_fold(std::string_view text) {
  // Đ and đ have no canonical decomposition, so dropping marks would leave them as they are; they
  // must be swapped for a plain d by hand before the rest of the folding.
  std::string replaced;
  for (char32_t c : unicode::CodePoints(text)) {
    if (c == 0x0110 || c == 0x0111) {
      replaced.push_back('d');
    } else {
      // An invalid byte comes out of CodePoints as U+FFFD and is encoded again here, so the text
      // handed to the decomposition is well-formed UTF-8.
      unicode::append_utf8(replaced, c);
    }
  }
  std::string out;
  const std::string decomposed = unicode::canonical_decomposition(replaced);
  for (char32_t c : unicode::CodePoints(decomposed)) {
    if (!unicode::is_mark(c)) unicode::append_mapping(out, unicode::lower_mapping(c));
  }
  return out;
}

TEST(SearchFolding, NormalizeSearchTextFoldsCaseAndAccents) {
  struct Case {
    std::string text;
    std::string folded;
  };
  // The table also fixes what folding leaves alone: only canonical decompositions count, so the
  // ligature and Ø survive. Text made of marks alone folds to nothing, which is how a query can
  // look non-blank and still hold no words.
  const std::vector<Case> cases = {
      {"", ""},
      {"Đà Nẵng Hosting", "da nang hosting"},
      {"đĐ", "dd"},
      {"Crème Brûlée", "creme brulee"},
      {"\u0130stanbul", "istanbul"},  // decomposed first, so the dot goes with the marks
      {"ΆΈ", "αε"},
      {"\uD55C", "\u1112\u1161\u11AB"},  // Hangul syllable into jamo
      {"a\u0301\u0323b", "ab"},
      {"\u0301\u0302", ""},
      {"ﬁ", "ﬁ"},  // compatibility forms are kept
      {"Ø", "ø"},  // no decomposition: stays a letter
      {"x\xFFy", "x\uFFFDy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_search_text(c.text), c.folded);
  }
}

// The per-character folding is exact only because every character with a non-zero
// combining class is a mark; this guards that for the Unicode tables in use.
TEST(SearchFolding, EveryReorderedCharacterIsAMark) {
  // Reordering moves only characters with a non-zero combining class. If all of them are dropped
  // as marks, their order cannot show in the result: a, U+0301, U+0323 is reordered to a, U+0323,
  // U+0301, and both orders fold to a.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (unicode::canonical_combining_class(c) != 0) {
      ASSERT_TRUE(unicode::is_mark(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(SearchFolding, MatchesWholeTextDecomposition) {
  // Pieces that are awkward next to each other: marks of different classes, marks that decompose
  // into further marks, letters with several accents, and jamo. The cut-off sequence E2 82 stays
  // cut off in any mix, because no piece starts with a continuation byte.
  const std::vector<std::string> alphabet = {
      "a",      "Z",      " ",        "Đ",      "đ",      "\u0130",     "\u0301",
      "\u0323", "\u0345", "ẵ",        "Ǻ",      "\uD55C", "\u1100",     "\u1161",
      "ΐ",      "\u1F82", "Σ",        "ß",      "\u0F73", "\u0344",     "\u00C5",
      "\u212B", "7",      "\xE2\x82", "\u05B8", "\u0951", "\U0001D15E",
  };
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Gives 1 to 8 pieces, so the empty text does not occur here; the table test above covers it.
    const int length = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    ASSERT_EQ(normalize_search_text(text), reference_fold(text)) << text;
  }
}

TEST(Search, QueryWordsAreTrimmedFoldedAndSplit) {
  // Order and duplicates are kept, so da appears twice. The ideographic space splits words like an
  // ASCII one, and a run of blanks adds no empty word.
  EXPECT_EQ(search_query_words("  Đà\u3000 NẴNG\t\tda  "),
            (std::vector<std::string>{"da", "nang", "da"}));
  EXPECT_TRUE(search_query_words(" \t\u00A0 ").empty());
  // Both words fold to nothing and are left out, so the query ends up the same as a blank one.
  EXPECT_TRUE(search_query_words("\u0301 \u0302").empty());
}

TEST(Search, ScoreFollowsThePointsTable) {
  // The fields hold different words, so a query word aimed at one field shows that field's points
  // in the score.
  VaultItemSummary full = item("Alpha Beta");
  full.subtitle = "Subtitle Words";
  full.primaryURL = "https://Example.COM/login";
  full.tags = {"Work Stuff", "Crème"};
  full.projectSlug = "proj-slug";
  full.folder = "Dossier Privé";
  full.category = ItemCategory::ServerSsh;  // label "Server / VPS"

  // The label is folded like the other texts: xã becomes xa, so the query xa finds it for 25
  // points.
  VaultItemSummary social = item("Chat");
  social.category = ItemCategory::SocialMedia;  // "Mạng xã hội"

  struct Case {
    const char* name;
    VaultItemSummary summary;
    std::string query;
    // No value means that the item does not match, which is a different answer from a low score.
    std::optional<std::int32_t> score;
  };
  // Points add up over the query words, each taking its best field. For "da nang" the title folds
  // to "da nang hosting": da is a prefix (95), nang is contained (75), together 170. A favourite
  // adds 8 to the sum, not to each word, giving 178. One word without a hit discards the item, so
  // "bank visa" has no score although bank alone is a prefix.
  const std::vector<Case> cases = {
      {"accented title, two words", item("Đà Nẵng Hosting"), "da nang", 170},
      {"favourite adds 8 once", item("Đà Nẵng Hosting", 0, true), "da nang", 178},
      {"initials", item("Google Mail"), "gm", 65},
      {"every word must match", item("Bank account"), "bank visa", std::nullopt},
      {"repeated word counts twice", item("Google Mail"), "mail mail", 150},
      {"title equals", item("GitHub"), "github", 120},
      {"title prefix", full, "alp", 95},
      {"title contains", full, "beta", 75},
      {"initials with digits", item("Hello-World 2FA"), "hw2", 65},
      {"initials beat subtitle", full, "ab", 65},
      {"subtitle", full, "words", 60},
      {"primary URL", full, "example.com", 55},
      {"tags joined by one space", full, "stuff", 45},
      {"tag with accent", full, "creme", 45},
      {"project slug", full, "slug", 40},
      {"folder", full, "prive", 40},
      {"category label", full, "vps", 25},
      {"accented category label", social, "xa", 25},
      {"no match", full, "zzz", std::nullopt},
      {"absent fields count as empty", item("Plain"), "slug", std::nullopt},
      {"favourite with an equal title", item("Star", 0, true), "star", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoring expects words that are already folded and split, so the raw query goes through
    // search_query_words first.
    EXPECT_EQ(score_summary_for_query(c.summary, search_query_words(c.query)), c.score);
  }
}

TEST(Search, SearchDropsNonMatchesAndOrdersByScore) {
  // The times disagree with the scores: "Mailbox notes" is newer than "mail" but has 95 points
  // against 120. The newest item matches nothing and must vanish.
  const std::vector<VaultItemSummary> summaries = {
      item("Mailbox notes", 5),  // prefix: 95
      item("Visa card", 9),      // no match
      item("Gmail", 1),          // contains: 75
      item("mail", 2),           // equals: 120
  };
  EXPECT_EQ(titles(search_summaries(summaries, "MAIL", ListSortMode::Recent)),
            (std::vector<std::string>{"mail", "Mailbox notes", "Gmail"}));
}

TEST(Search, BlankOrMarksOnlyQueryListsEverythingInModeOrder) {
  // Time order (a, c, b) and title order (a, b, c) differ, so a mode that was ignored would show
  // up.
  const std::vector<VaultItemSummary> summaries = {item("b", 1), item("a", 3), item("c", 2)};
  for (const std::string query : {"", "   ", "\u0301\u0308", " \u0301 "}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(titles(search_summaries(summaries, query, ListSortMode::Recent)),
              (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(titles(search_summaries(summaries, query, ListSortMode::TitleAz)),
              (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST(SearchOrder, SortTextChoosesTheMode) {
  struct Case {
    std::string text;
    ListSortMode mode;
  };
  // The match is exact: another letter case or a leading space is not recognised, and unknown text
  // falls back to Recent and not to an error.
  const std::vector<Case> cases = {
      {"az", ListSortMode::TitleAz}, {"favorites", ListSortMode::FavoritesFirst},
      {"AZ", ListSortMode::Recent},  {"Favorites", ListSortMode::Recent},
      {"", ListSortMode::Recent},    {"recent", ListSortMode::Recent},
      {" az", ListSortMode::Recent},
  };
  for (const Case& c : cases) EXPECT_EQ(list_sort_mode_from_text(c.text), c.mode) << c.text;
}

TEST(SearchOrder, TitleAzComparesLowerCasedTitleThenNewest) {
  // Without lower-casing, Zebra would come before apple, because capitals have smaller code
  // points.
  const std::vector<VaultItemSummary> summaries = {
      item("apple", 1), item("Äpfel", 9), item("Zebra", 5), item("Apple", 2), item("banana", 0),
  };
  // apple and Apple tie on the title; the newer one comes first. Accents count, so Ä
  // sorts after every unaccented Latin letter.
  EXPECT_EQ(titles(search_summaries(summaries, "", ListSortMode::TitleAz)),
            (std::vector<std::string>{"Apple", "apple", "banana", "Zebra", "Äpfel"}));
  // The original spelling is no further tie-breaker: equal lower-cased titles and equal times are
  // equivalent, which leaves the order to the stability of the sort.
  EXPECT_EQ(summary_order_by_mode(item("apple", 7), item("Apple", 7), ListSortMode::TitleAz),
            std::weak_ordering::equivalent);
}

TEST(SearchOrder, RecentComparesRoundedMillisecondsThenTitle) {
  const std::vector<VaultItemSummary> summaries = {
      item("d", 1.4), item("c", 1.0), item("b", 1.5), item("a", -0.5), item("e", 0.4),
  };
  // 1.5 rounds to 2; 1.4 and 1.0 are both 1 and fall back to the title; -0.5 rounds
  // away from zero to -1; 0.4 is 0.
  EXPECT_EQ(titles(search_summaries(summaries, "", ListSortMode::Recent)),
            (std::vector<std::string>{"b", "c", "d", "e", "a"}));
  // NaN ties with 0.2, which rounds to 0, so it ranks as time 0. An unordered NaN would break the
  // consistent ordering that a sort requires.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(summary_order_by_mode(item("x", nan), item("x", 0.2), ListSortMode::Recent),
            std::weak_ordering::equivalent);
  // Both values lie above the largest signed 64-bit integer, about 9.22e18, and must end up at the
  // same limit.
  EXPECT_EQ(summary_order_by_mode(item("x", 1e300), item("x", 9.3e18), ListSortMode::Recent),
            std::weak_ordering::equivalent);
  // Greater means later in the list, so a hugely negative time stays older than 0 and does not
  // wrap round to a new one.
  EXPECT_EQ(summary_order_by_mode(item("x", -1e300), item("x", 0), ListSortMode::Recent),
            std::weak_ordering::greater);
}

TEST(SearchOrder, FavoritesFirstThenNewestThenTitle) {
  // The flag outranks time: "fav old" at 1 comes before "plain new" at 9. The two favourites at 5
  // are listed in reverse title order, so the title has to settle them.
  const std::vector<VaultItemSummary> summaries = {
      item("plain new", 9),   item("fav old", 1, true), item("fav b", 5, true),
      item("fav a", 5, true), item("plain old", 2),
  };
  EXPECT_EQ(titles(search_summaries(summaries, "", ListSortMode::FavoritesFirst)),
            (std::vector<std::string>{"fav a", "fav b", "fav old", "plain new", "plain old"}));
}

TEST(SearchOrder, EqualKeysKeepTheCallersOrder) {
  std::vector<VaultItemSummary> summaries;
  // Titles differ only in letter case and times are equal, so the items tie in all three modes.
  // With just a few items an unstable sort could pass by luck, since library sorts often use
  // insertion sort on short ranges.
  for (int i = 0; i < 40; ++i) {
    VaultItemSummary summary = item(i % 2 ? "Same" : "same", 7);
    summary.subtitle = std::to_string(i);
    summaries.push_back(summary);
  }
  for (ListSortMode mode :
       {ListSortMode::Recent, ListSortMode::TitleAz, ListSortMode::FavoritesFirst}) {
    // The empty query exercises the plain mode order, and "same" the order by score, where each
    // title equals the query and all scores tie.
    for (const std::string query : {"", "same"}) {
      const auto result = search_summaries(summaries, query, mode);
      ASSERT_EQ(result.size(), summaries.size());
      for (std::size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(result[i].subtitle, std::to_string(i));
      }
    }
  }
}

TEST(SearchOrder, HitOrderPutsHigherScoreFirstThenModeOrder) {
  const VaultItemSummary a = item("a", 1);
  const VaultItemSummary b = item("b", 2);
  // A hit holds a pointer to its summary, so a and b must outlive the comparison. Here a is older
  // but wins on score; with equal scores the newer b goes first, or a by title.
  EXPECT_EQ(search_hit_order({&a, 90}, {&b, 80}, ListSortMode::Recent), std::weak_ordering::less);
  EXPECT_EQ(search_hit_order({&a, 80}, {&b, 80}, ListSortMode::Recent),
            std::weak_ordering::greater);
  EXPECT_EQ(search_hit_order({&a, 80}, {&b, 80}, ListSortMode::TitleAz), std::weak_ordering::less);
}

// Large inputs are scored on several threads; the result must equal one plain pass.
TEST(Search, LargeInputGivesTheSameResultAsOnePass) {
  const std::vector<std::string> words = {"mail", "Bank", "Đà", "nẵng", "host", "visa", "gm"};
  std::mt19937 random(11);
  std::vector<VaultItemSummary> summaries;
  for (int i = 0; i < 20000; ++i) {
    // The order in which the arguments draw from random is up to the compiler, so the data may
    // differ between builds. That does no harm, because both computations read the same list.
    VaultItemSummary summary =
        item(words[random() % words.size()] + " " + words[random() % words.size()],
             static_cast<double>(random() % 50), random() % 5 == 0);
    // The input index identifies an item. Titles and times repeat often among 20000 items, so ties
    // are common and their order is checked through this number.
    summary.subtitle = std::to_string(i);
    if (random() % 3 == 0) summary.tags = {words[random() % words.size()]};
    summaries.push_back(std::move(summary));
  }
  for (const std::string query : {"mail", "da nang", "gm host", "visa"}) {
    const std::vector<std::string> query_words = search_query_words(query);
    // The hits point into summaries, which therefore must not be changed or resized until the last
    // comparison.
    std::vector<ScoredSummary> expected;
    for (const VaultItemSummary& summary : summaries) {
      if (auto score = score_summary_for_query(summary, query_words)) {
        expected.push_back({&summary, *score});
      }
    }
    // Ties must stay in input order here too, or the index comparison below would fail on equal
    // items.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
      return search_hit_order(x, y, ListSortMode::TitleAz) < 0;
    });
    const auto result = search_summaries(summaries, query, ListSortMode::TitleAz);
    ASSERT_EQ(result.size(), expected.size()) << query;
    for (std::size_t i = 0; i < result.size(); ++i) {
      ASSERT_EQ(result[i].subtitle, expected[i].summary->subtitle) << query;
    }
  }
}

}  // namespace
}  // namespace korvala
