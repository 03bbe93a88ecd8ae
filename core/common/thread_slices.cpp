// Starting and joining the threads of run_in_slices.
#include "korvala/common/thread_slices.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace korvala {

namespace {
// Count of thread starts still to be refused; zero, the initial value, lets Workers::start go
// ahead normally.
std::atomic<std::size_t> failing_starts{0};

bool take_failing_start() noexcept {
  std::size_t left = failing_starts.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so the loop tests the fresh count again; concurrent callers
    // each use up one refusal and the count cannot wrap below zero.
    if (failing_starts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}
}  // namespace

std::size_t thread_slice_count(std::size_t count, std::size_t items_per_thread,
                               std::size_t max_threads) noexcept {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  // Rounds down: 1000 items at 300 per thread want 3, while 200 items give 0, which the return
  // raises to 1.
  const std::size_t wanted = count / std::max<std::size_t>(1, items_per_thread);
  return std::max<std::size_t>(1, std::min({wanted, hardware, max_threads}));
}

namespace thread_slices_detail {

// Blocks until each started thread ends; destroying a still joinable std::thread would terminate
// the program.
Workers::~Workers() {
  for (std::thread& thread : started_) thread.join();
}

// False means the work was not started on a thread.
bool Workers::start(std::function<void()> work) noexcept {
  if (take_failing_start()) return false;
  try {
    // Room first: once the thread runs, nothing may fail before it is kept for joining.
    started_.reserve(started_.size() + 1);
    started_.emplace_back(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace thread_slices_detail

namespace test_seams {
void fail_next_thread_starts(std::size_t count) {
  failing_starts.store(count, std::memory_order_relaxed);
}
}  // namespace test_seams

}  // namespace korvala
