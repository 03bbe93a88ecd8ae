// Typing without a display: how text is cut into paced chunks, and which keys the
// virtual-key codes press, through a recording sink.
#include "korvala/platform/keyboard_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace korvala::platform;

// Stands in for the display: it keeps what it was asked to type, press or wait for, and can refuse
// one request to show how the caller reacts.
struct RecordingSink : KeySink {
  std::vector<std::u32string> chunks;
  std::vector<std::uint32_t> keys;
  std::vector<std::chrono::milliseconds> pauses;
  // Compared with the number of entries recorded so far, so 0 refuses the first and 1 the second.
  // The default is a count the vectors never reach.
  std::size_t fail_at = SIZE_MAX;  // the chunk (or key) that is refused
  bool send_chunk(std::span<const char32_t> characters) override {
    if (chunks.size() == fail_at) return false;
    chunks.emplace_back(characters.begin(), characters.end());
    return true;
  }
  bool press_keysym(std::uint32_t keysym) override {
    if (keys.size() == fail_at) return false;
    keys.push_back(keysym);
    return true;
  }
  void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
};

// Counts UTF-16 units, the measure the chunk limit uses: a character from U+10000 up takes two,
// others one.
std::vector<std::size_t> units_of(const std::vector<std::u32string>& chunks) {
  std::vector<std::size_t> units;
  for (const auto& chunk : chunks) {
    std::size_t n = 0;
    for (char32_t c : chunk) n += c >= 0x10000 ? 2 : 1;
    units.push_back(n);
  }
  return units;
}

TEST(TypeUnicodeText, ChunksOfAtMost32UnitsEachFollowedByThePause) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  struct Case {
    std::string text;
    std::vector<std::size_t> units;
  };
  // 70 letters split as 32 + 32 + 6. With 31 letters before the emoji its two units would make 33,
  // so the first chunk ends at 31 and the next holds the emoji and "b", three units.
  const std::vector<Case> cases = {
      {"", {}},
      {std::string(70, 'a'), {32, 32, 6}},
      {std::string(32, 'a'), {32}},
      {std::string(31, 'a') + emoji + "b", {31, 3}},  // the pair is never cut in two
      {emoji + emoji, {4}},
      {"\xff", {1}},  // ill-formed UTF-8 types U+FFFD
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    ASSERT_TRUE(type_unicode_text(c.text, sink)) << c.text;
    EXPECT_EQ(units_of(sink.chunks), c.units) << c.text;
    // As many pauses as chunks, so the last chunk is followed by one as well.
    EXPECT_EQ(sink.pauses,
              std::vector<std::chrono::milliseconds>(c.units.size(), kTypingChunkPause));
  }
  RecordingSink sink;
  ASSERT_TRUE(type_unicode_text("a\xe1\xbb\x87" + emoji, sink));
  EXPECT_EQ(sink.chunks.at(0), U"a\u1EC7\U0001F600");
}

TEST(TypeUnicodeText, ARefusedChunkStopsWithTheBlockedTextAndEarlierChunksStay) {
  // The first 32 letters are typed and paused after. The second chunk is refused, which adds
  // neither a chunk nor a pause, and the remaining letters are not tried.
  RecordingSink sink;
  sink.fail_at = 1;
  auto typed = type_unicode_text(std::string(70, 'a'), sink);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), kSendInputBlocked);
  EXPECT_EQ(units_of(sink.chunks), std::vector<std::size_t>{32});
  EXPECT_EQ(sink.pauses.size(), 1u);
}

TEST(PressVirtualKey, TabAndReturnOnlyAndARefusalIsReported) {
  struct Case {
    std::uint16_t code;
    std::uint32_t keysym;  // 0: refused
  };
  // Codes other than Tab and Return must fail before the sink is asked, which is why no key may be
  // recorded. 0x0A is refused too and not taken for Return.
  for (const Case& c :
       {Case{0x09, 0xff09}, Case{0x0D, 0xff0d}, Case{0x41, 0}, Case{0x00, 0}, Case{0x0A, 0}}) {
    RecordingSink sink;
    auto pressed = press_virtual_key(c.code, sink);
    if (c.keysym) {
      ASSERT_TRUE(pressed) << c.code;
      EXPECT_EQ(sink.keys, std::vector<std::uint32_t>{c.keysym});
    } else {
      ASSERT_FALSE(pressed) << c.code;
      EXPECT_EQ(pressed.error(), kVirtualKeyBlocked);
      EXPECT_TRUE(sink.keys.empty());
    }
    EXPECT_TRUE(sink.pauses.empty());
  }
  // Here the code is a valid one and the sink refuses it; the caller sees the same error as for an
  // unsupported code.
  RecordingSink refusing;
  refusing.fail_at = 0;
  auto pressed = press_virtual_key(kVirtualKeyTab, refusing);
  ASSERT_FALSE(pressed);
  EXPECT_EQ(pressed.error(), kVirtualKeyBlocked);
}

}  // namespace
