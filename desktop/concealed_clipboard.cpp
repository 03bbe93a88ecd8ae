// Timed wipes of concealed copies over the platform clipboard and GUI-thread timers.
#include "concealed_clipboard.h"

#include <algorithm>

namespace korvala::desktop {

Expected<void, std::string> ConcealedClipboard::copy(std::string_view text,
                                                     std::uint64_t ttl_seconds) {
  auto copied = clipboard_.copy_concealed(text);
  if (!copied) return unexpected(std::move(copied).error());
  if (ttl_seconds == 0) return {};
  pending_ = *copied;
  arm(*copied, ttl_seconds);
  return {};
}

void ConcealedClipboard::arm(std::uint64_t generation, std::uint64_t remaining_seconds) {
  const std::uint64_t step = std::min(remaining_seconds, kLongestWipeStepSeconds);
  timers_.start_single_shot(std::chrono::milliseconds(static_cast<std::int64_t>(step) * 1000),
                            [this, generation, rest = remaining_seconds - step] {
                              if (rest > 0) {
                                arm(generation, rest);
                                return;
                              }
                              if (pending_ == generation) pending_.reset();
                              clipboard_.clear_if_current(generation);
                            });
}

void ConcealedClipboard::clear_pending_wipe_at_exit() {
  if (!pending_) return;
  clipboard_.clear_if_current(*pending_);
  pending_.reset();
}

}  // namespace korvala::desktop
