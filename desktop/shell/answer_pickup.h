// Large answers wait here for the page to fetch them from the app scheme, so their JSON
// reaches the page as raw bytes instead of as text escaped inside a web channel message.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvala/crypto/secure_buffer.h"

namespace korvala::desktop {

// Answers at least this long go by pick-up; below it a channel message costs less.
inline constexpr std::size_t kAnswerPickupThreshold = 128 * 1024;
// The app-host path prefix an answer is fetched from.
inline constexpr std::string_view kAnswerPickupPrefix = "/answer/";

class AnswerPickup {
 public:
  // Keeps the answer under a fresh random token and gives back its path on the app host,
  // or nothing when no token could be drawn.
  std::optional<std::string> hold(SecretText&& answer);

  // The answer behind a path, once: a second fetch of the same path finds nothing.
  std::optional<SecretText> take(std::string_view path);

 private:
  // A page that reloads before fetching leaves its answers behind; only a few are kept.
  static constexpr std::size_t kMaxWaiting = 16;

  std::mutex mutex_;
  std::deque<std::pair<std::string, SecretText>> waiting_;
};

}  // namespace korvala::desktop
