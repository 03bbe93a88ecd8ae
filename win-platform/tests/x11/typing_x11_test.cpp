// Typing into a real X client under Xvfb and openbox, under the US and German layouts:
// what the target decodes, Caps Lock, the keymap after settling, Tab and Return.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <vector>

#include "korvala/platform/keyboard_input.h"
#include "korvala/platform/target_window.h"
#include "korvala/unicode/unicode.h"
#include "x11_test_support.h"

namespace {

using namespace korvala::platform;
using x11_test::eventually;
using x11_test::Probe;

std::vector<xcb_keysym_t> core_keymap() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto* reply = xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode,
                               setup->max_keycode - setup->min_keycode + 1),
      nullptr);
  std::vector<xcb_keysym_t> syms;
  if (reply) {
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
    syms.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
  }
  std::free(reply);
  xcb_disconnect(connection);
  return syms;
}

int spare_keycodes() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto* reply = xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode,
                               setup->max_keycode - setup->min_keycode + 1),
      nullptr);
  int spare = 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  for (int k = 0; k <= setup->max_keycode - setup->min_keycode; ++k) {
    bool empty = true;
    for (int j = 0; j < reply->keysyms_per_keycode; ++j)
      empty = empty && syms[k * reply->keysyms_per_keycode + j] == 0;
    spare += empty;
  }
  std::free(reply);
  xcb_disconnect(connection);
  return spare;
}

// `distinct` characters from `first` on, stepping through them so that neighbours land on
// different spare keycodes, then the same backwards: each is typed again after others.
std::string there_and_back(char32_t first, int distinct) {
  std::vector<char32_t> order;
  for (int i = 0; i < distinct; ++i)
    order.push_back(first + static_cast<char32_t>((i * 7) % distinct));
  order.insert(order.end(), order.rbegin(), order.rend());
  std::string text;
  for (char32_t c : order) korvala::unicode::append_utf8(text, c);
  return text;
}

// Settles the spare keycodes as the restore timer would, a while after typing.
void settle_spare_keys() {
  const auto later = std::chrono::steady_clock::now() + kSpareKeyRestoreDelay * 2;
  test_seams::set_spare_key_clock([later] { return later; });
  restore_spare_keys();
  test_seams::set_spare_key_clock({});
}

class X11Typing : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(x11_test::run({"setxkbmap", GetParam()}), 0);
    keymap_before_ = core_keymap();
    probe_ = std::make_unique<Probe>();
    windows_ = DesktopWindows::open();
    ASSERT_TRUE(windows_);
    // The window manager focuses a new window by itself, but after a keymap change on a
    // busy machine it can lag far behind; asking for the probe in front settles it.
    const auto probe_in_front = [&] {
      return windows_->get_foreground_window() == probe_->window() &&
             x11_test::has_input_focus(probe_->window());
    };
    if (!eventually(probe_in_front, std::chrono::seconds(5))) {
      windows_->set_foreground_window(probe_->window());
    }
    ASSERT_TRUE(eventually(probe_in_front));
  }
  void TearDown() override {
    settle_spare_keys();
    EXPECT_TRUE(x11_test::window_manager_caught_up());
  }

  std::vector<xcb_keysym_t> keymap_before_;
  std::unique_ptr<Probe> probe_;
  std::unique_ptr<DesktopWindows> windows_;
};

TEST_P(X11Typing, TheTargetDecodesEveryCharacterInOrder) {
  const std::string seventy_units =
      "Pa$$w0rd!Zy@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012345";
  ASSERT_EQ(seventy_units.size(), 70u);
  const std::vector<std::string> texts = {
      "\xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac",  // ệ😀€
      // Outside characters alternating, so each keycode is pressed again after others.
      "\xe1\xbb\x87\xc3\xb1\xe1\xbb\x87\xc3\xb1\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x82\xac\xf0\x9f\x98"
      "\x80",
      // Ten different outside characters in one go.
      "\xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac\xe2\x80\xa6\xc3\xb1\xc3\xb8\xc3\xa5\xc3\xa7\xc3\xb0"
      "\xc5\x82",
      seventy_units,
      "p\xc3\xa4$$ w0rd \xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac",  // pä$$ w0rd ệ😀€
      "yzYZ[]{}<>|\\~`^'\"#",
      // 20 distinct (Cyrillic а…у), then 40 (Ѐ…Ч, capitals and small letters together):
      // more than the spare keycodes, and then more than both their levels.
      there_and_back(U'\u0430', 20),
      there_and_back(U'\u0400', 40),
  };
  std::string expected;
  for (const auto& text : texts) {
    ASSERT_TRUE(type_unicode_text(text)) << text;
    expected += text;
    EXPECT_EQ(probe_->received(), expected) << text;
  }
  settle_spare_keys();
  EXPECT_EQ(core_keymap(), keymap_before_);
}

TEST_P(X11Typing, MoreOutsideCharactersThanSpareLevelsAllArrive) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 0);
  std::string text;
  for (int i = 0; i < 2 * spare + 5; ++i)
    korvala::unicode::append_utf8(text, U'\u0430' + i);  // Cyrillic а…
  text += text;
  ASSERT_TRUE(type_unicode_text(text));
  EXPECT_EQ(probe_->received(), text);
}

TEST_P(X11Typing, CapsLockIsClearedWhileTypingAndRestored) {
  ASSERT_EQ(x11_test::run({KORVALA_X11_PROBE, "keys", "Caps_Lock"}), 0);
  // Small and capital letters on both levels of the spare keycodes, and more of them than
  // the levels, where a Lock left on would change their case.
  const std::string text = "aB \xe1\xbb\x87\xc3\xb1" + there_and_back(U'\u0410', 40);
  ASSERT_TRUE(type_unicode_text(text));
  EXPECT_EQ(probe_->received(), text);
  // Lock is on again: a plain key now comes out in capitals.
  ASSERT_EQ(x11_test::run({KORVALA_X11_PROBE, "keys", "<AC01>"}), 0);
  EXPECT_EQ(probe_->received(), text + "A");
  ASSERT_EQ(x11_test::run({KORVALA_X11_PROBE, "keys", "Caps_Lock"}), 0);
}

TEST_P(X11Typing, TheKeymapIsAsBeforeOnceSettled) {
  // The spare-key clock stands still while typing, so "too early" stays too early
  // however slowly a loaded machine runs the steps between.
  const auto typed_at = std::chrono::steady_clock::now();
  test_seams::set_spare_key_clock([typed_at] { return typed_at; });
  ASSERT_TRUE(type_unicode_text("\xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xb1"));
  EXPECT_NE(core_keymap(), keymap_before_);  // the spare keycodes still hold them
  restore_spare_keys();                      // too early: nothing is restored yet
  EXPECT_NE(core_keymap(), keymap_before_);
  // The target has read these keys before the restore below, which here comes at once
  // instead of a second later.
  EXPECT_EQ(probe_->received(), "\xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xb1");
  settle_spare_keys();
  EXPECT_EQ(core_keymap(), keymap_before_);
  // Typing again after the restore maps afresh.
  ASSERT_TRUE(type_unicode_text("\xc3\xb1\xe2\x82\xac"));
  EXPECT_EQ(probe_->received(),
            "\xe1\xbb\x87\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xb1\xc3\xb1\xe2\x82\xac");
}

TEST_P(X11Typing, TabAndReturnArePressed) {
  ASSERT_TRUE(type_unicode_text("alice"));
  ASSERT_TRUE(press_virtual_key(kVirtualKeyTab));
  ASSERT_TRUE(type_unicode_text("pw"));
  ASSERT_TRUE(press_virtual_key(kVirtualKeyReturn));
  EXPECT_EQ(probe_->received(), "alice\tpw\r");
  auto other = press_virtual_key(0x41);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kVirtualKeyBlocked);
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Typing, testing::Values("us", "de"));

}  // namespace
