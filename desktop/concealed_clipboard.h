// Timed wipes of concealed copies: each copy with a delay arms one single-shot timer on
// the GUI thread that empties the clipboard only while no newer copy or lock came since.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvala/expected.h"

namespace korvala::desktop {

// The clipboard as the platform offers it; faked in tests.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // Bumps the clipboard counter (also on failure) and copies; the counter value of the copy.
  virtual Expected<std::uint64_t, std::string> copy_concealed(std::string_view text) = 0;
  // Empties the clipboard while the counter still holds `generation`.
  virtual void clear_if_current(std::uint64_t generation) = 0;
};

// Single-shot timers on the GUI thread; faked in tests so no test waits.
class WipeTimers {
 public:
  virtual ~WipeTimers() = default;
  virtual void start_single_shot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// Timers run in milliseconds; a delay of u64 seconds would overflow them into an
// immediate wipe, so a long delay is waited out one day at a time.
inline constexpr std::uint64_t kLongestWipeStepSeconds = 24 * 60 * 60;

class ConcealedClipboard {
 public:
  ConcealedClipboard(ClipboardAccess& clipboard, WipeTimers& timers)
      : clipboard_(clipboard), timers_(timers) {}

  // On the GUI thread. `ttl_seconds` 0 means the copy is never wiped by a timer.
  Expected<void, std::string> copy(std::string_view text, std::uint64_t ttl_seconds);

  // When the event loop has returned: empties the clipboard if a timed wipe is still
  // pending, so the secret is not handed to a clipboard manager as the program ends.
  // Copies made with no delay stay.
  void clear_pending_wipe_at_exit();

 private:
  void arm(std::uint64_t generation, std::uint64_t remaining_seconds);

  ClipboardAccess& clipboard_;
  WipeTimers& timers_;
  std::optional<std::uint64_t> pending_;  // the counter value of the copy awaiting its wipe
};

}  // namespace korvala::desktop
