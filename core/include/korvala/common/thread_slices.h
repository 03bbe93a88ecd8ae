// Spreading a loop over threads: [0, count) cut into contiguous slices, one per thread,
// the results handed back in slice order so callers join them as a single pass would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvala {

// How many slices `count` items make: one per `items_per_thread` (at least one slice),
// at most `max_threads` and the machine's hardware threads.
std::size_t thread_slice_count(std::size_t count, std::size_t items_per_thread,
                               std::size_t max_threads) noexcept;

namespace thread_slices_detail {
// Runs `work` on a new thread, or returns false when no thread can be started.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // joins every thread started, also when the caller's slice throws
  bool start(std::function<void()> work) noexcept;

 private:
  std::vector<std::thread> started_;
};
}  // namespace thread_slices_detail

// Calls `fn(first, last)` once per slice, slice 0 on the calling thread and the others
// on threads of their own; a slice whose thread fails to start runs on the calling
// thread too. Returns the results in slice order. `fn` runs concurrently with itself and
// must not throw on the other threads.
template <class Fn>
auto run_in_slices(std::size_t count, std::size_t items_per_thread, std::size_t max_threads,
                   Fn&& fn) -> std::vector<std::invoke_result_t<Fn&, std::size_t, std::size_t>> {
  using Result = std::invoke_result_t<Fn&, std::size_t, std::size_t>;
  // A slot per slice, so no two threads write the same element (std::vector<bool> would).
  struct Slot {
    Result value{};
  };
  const std::size_t slices = thread_slice_count(count, items_per_thread, max_threads);
  const std::size_t slice_size = (count + slices - 1) / slices;
  const auto bounds = [&](std::size_t slice) {
    const std::size_t first = std::min(count, slice * slice_size);
    return std::pair{first, std::min(count, first + slice_size)};
  };
  std::vector<Slot> slots(slices);
  std::vector<std::size_t> here;
  {
    thread_slices_detail::Workers workers;
    for (std::size_t slice = 1; slice < slices; ++slice) {
      // A plain pair: clang 14 cannot capture structured bindings.
      const std::pair<std::size_t, std::size_t> range = bounds(slice);
      Slot& slot = slots[slice];
      if (!workers.start([&fn, &slot, range] { slot.value = fn(range.first, range.second); })) {
        here.push_back(slice);
      }
    }
    const auto [first, last] = bounds(0);
    slots[0].value = fn(first, last);
    for (std::size_t slice : here) {
      const auto [other_first, other_last] = bounds(slice);
      slots[slice].value = fn(other_first, other_last);
    }
  }
  std::vector<Result> results;
  results.reserve(slices);
  for (Slot& slot : slots) results.push_back(std::move(slot.value));
  return results;
}

namespace test_seams {
// The next `count` thread starts of run_in_slices fail as if the system had no threads
// left; 0 returns to normal.
void fail_next_thread_starts(std::size_t count);
}  // namespace test_seams

}  // namespace korvala
