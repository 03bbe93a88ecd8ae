// Names and labels of the summary's enumerations, new summaries and the clock.
#include "korvala/vault/item_summary.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

#include "korvala/invariant.h"
#include "korvala/vault/clock.h"

namespace korvala {
namespace {

// Exact, case-sensitive search shared by the two name lookups. It returns the position, which the
// callers cast to the enumeration, so each name array must follow its enumeration's order.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Indexed by the category's value: the labels must stay in the enumeration's order. A missing
// entry would compile and leave the last label empty.
constexpr std::array<std::string_view, item_category_count> category_labels = {
    "Website & App", "Hosting & Web", "Server / VPS",   "Database", "Mạng xã hội",  "API & .env",
    "Thẻ ngân hàng", "Ví Crypto",     "CCCD & Giấy tờ", "Wi-Fi",    "Key phần mềm", "Ghi chú mật",
};

// State shared by now_unix_millis and set_clock. The flag lets ordinary calls skip the mutex,
// which guards the function object.
struct ClockSeam {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::function<double()> clock;
};

// A function-local static is initialised once, even when several threads make the first call
// together.
ClockSeam& clock_seam() {
  static ClockSeam seam;
  return seam;
}

}  // namespace

std::string_view item_category_name(ItemCategory category) noexcept {
  const auto index = static_cast<std::size_t>(category);
  check(index < item_category_count, "ItemCategory out of range");
  return item_category_names[index];
}

std::optional<ItemCategory> item_category_from_name(std::string_view name) noexcept {
  const auto index = index_of(item_category_names, name);
  if (!index) return std::nullopt;
  return static_cast<ItemCategory>(*index);
}

std::string_view category_display_label(ItemCategory category) noexcept {
  const auto index = static_cast<std::size_t>(category);
  check(index < item_category_count, "ItemCategory out of range");
  return category_labels[index];
}

std::string_view dependency_relation_name(DependencyRelation relation) noexcept {
  const auto index = static_cast<std::size_t>(relation);
  check(index < dependency_relation_count, "DependencyRelation out of range");
  return dependency_relation_names[index];
}

std::optional<DependencyRelation> dependency_relation_from_name(std::string_view name) noexcept {
  const auto index = index_of(dependency_relation_names, name);
  if (!index) return std::nullopt;
  return static_cast<DependencyRelation>(*index);
}

// Reads the clock once, so the creation and update times are equal. A failing random source is
// caught by the check, since this function has no error result.
VaultItemSummary new_vault_item_summary(ItemCategory category, std::string title) {
  auto id = new_uuid_v4();
  check(id.has_value(), "random source failed while making an item id");
  VaultItemSummary summary;
  summary.id = *id;
  summary.category = category;
  summary.title = std::move(title);
  const double now = now_unix_millis();
  summary.createdAt = now;
  summary.updatedAt = now;
  return summary;
}

// Gives milliseconds since the Unix epoch, from the replacement clock if one is set.
double now_unix_millis() {
  ClockSeam& seam = clock_seam();
  if (seam.active.load(std::memory_order_acquire)) {
    std::function<double()> clock;
    {
      std::lock_guard<std::mutex> lock(seam.mutex);
      // Copied under the lock and called after its release, so the clock may itself call set_clock
      // without a deadlock.
      clock = seam.clock;
    }
    // The clock can be cleared between reading the flag and taking the lock. Calling an empty
    // std::function would throw, so that case falls through to the system clock.
    if (clock) return clock();
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds towards the past on both sides of the epoch: 1.9 ms gives 1 and -0.5 ms gives -1.
  return static_cast<double>(std::chrono::floor<std::chrono::milliseconds>(since_epoch).count());
}

namespace test_seams {

// An empty function switches back to the system clock.
void set_clock(std::function<double()> clock) {
  ClockSeam& seam = clock_seam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  // Tested before the move, because a moved-from std::function has an unspecified state.
  const bool active = static_cast<bool>(clock);
  seam.clock = std::move(clock);
  seam.active.store(active, std::memory_order_release);
}

}  // namespace test_seams
}  // namespace korvala
