// Typing text and pressing Tab or Return into the window in front, as auto-type does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "korvala/expected.h"

namespace korvala::platform {

// The texts callers pass on to the user; kept word for word on every platform.
inline constexpr const char* kSendInputBlocked =
    "Win32 SendInput was blocked (target window may be running Elevated as Administrator).";
inline constexpr const char* kVirtualKeyBlocked = "Win32 SendInput virtual key blocked.";

inline constexpr std::uint16_t kVirtualKeyTab = 0x09;
inline constexpr std::uint16_t kVirtualKeyReturn = 0x0D;

// Text goes out in chunks of at most this many UTF-16 units (a character is never cut
// in two), each followed by the pause, the last one too.
inline constexpr std::size_t kTypingChunkUnits = 32;
inline constexpr std::chrono::milliseconds kTypingChunkPause{6};

// Where typed keys go: the X server in the program, a recorder in tests.
class KeySink {
 public:
  virtual ~KeySink() = default;
  // Types the characters in order and returns once the display has taken them; false
  // when it refused any of them.
  virtual bool send_chunk(std::span<const char32_t> characters) = 0;
  // One press and release of the key carrying this keysym.
  virtual bool press_keysym(std::uint32_t keysym) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// Types UTF-8 text into the window that has the keyboard focus. On failure the chunks
// sent before stay typed. An empty text sends nothing.
Expected<void, std::string> type_unicode_text(std::string_view text);
Expected<void, std::string> type_unicode_text(std::string_view text, KeySink& sink);

// Tab (0x09) or Return (0x0D); any other code is refused.
Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key);
Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key, KeySink& sink);

// Characters the keyboard layout lacks are typed through spare keycodes (keycodes with
// no keysym) mapped to them for the time of typing. They stay mapped afterwards, since
// the target may still be reading its events, and restore_spare_keys puts them back:
// after every typing that used one, the scheduler is asked to call it
// kSpareKeyRestoreDelay later on the GUI thread. The default scheduler is a single-shot
// timer of the running Qt application; without one nothing is scheduled, and the keycodes
// stay mapped (and reusable) until restore_spare_keys is called.
inline constexpr std::chrono::milliseconds kSpareKeyRestoreDelay{1000};
// A spare keycode is given another character only once it has been idle this long, so
// the target has read the key under its old mapping.
inline constexpr std::chrono::milliseconds kSpareKeyReusePause{250};
using SpareKeyRestoreScheduler =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> restore)>;
// An empty scheduler returns to the default.
void set_spare_key_restore_scheduler(SpareKeyRestoreScheduler scheduler);
// Unmaps the spare keycodes idle for about the restore delay that still hold the
// character typing put there (someone else's later mapping is left alone).
void restore_spare_keys();

namespace test_seams {
// The clock of the spare keycodes' idle times; empty returns to the steady clock.
void set_spare_key_clock(std::function<std::chrono::steady_clock::time_point()> clock);
}  // namespace test_seams

}  // namespace korvala::platform
