// One-time pick-up of large answers by random token.
#include "answer_pickup.h"

#include <algorithm>

#include "korvala/crypto/locked_secret.h"

namespace korvala::desktop {

// Queues answers under unguessable paths until the page asks for them; hold adds at the back, take
// moves one out, and both change the queue only under the mutex.
std::optional<std::string> AnswerPickup::hold(SecretText&& answer) {
  auto random = random_bytes(16);
  if (!random) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(kAnswerPickupPrefix);
  for (const std::uint8_t byte : *random) {
    // High digit first: 0x3f gives "3f", so 16 bytes make 32 characters.
    path.push_back(kHex[byte >> 4]);
    path.push_back(kHex[byte & 0x0f]);
  }
  std::lock_guard lock(mutex_);
  // When full, the oldest answer is dropped and its path finds nothing.
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.emplace_back(path, std::move(answer));
  return path;
}

std::optional<SecretText> AnswerPickup::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const auto& entry) { return entry.first == path; });
  if (found == waiting_.end()) return std::nullopt;
  SecretText answer = std::move(found->second);
  waiting_.erase(found);
  return answer;
}

}  // namespace korvala::desktop
