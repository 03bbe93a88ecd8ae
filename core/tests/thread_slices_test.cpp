// The thread-slicing helper: every index in exactly one slice, results in slice order,
// and slices whose thread cannot start run on the calling thread.
#include "korvala/common/thread_slices.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace korvala {
namespace {

struct Slice {
  std::size_t first = 0;
  std::size_t last = 0;
  std::thread::id thread;
};

TEST(ThreadSlices, CoverEveryIndexOnceInOrderWhateverStartsFail) {
  struct Case {
    std::size_t count;
    std::size_t per_thread;
    std::size_t max_threads;
    std::size_t failing_starts;
  };
  const Case cases[] = {
      {0, 4, 8, 0},   {1, 4, 8, 0},     {7, 1, 8, 0},   {100, 3, 8, 0},
      {100, 3, 2, 0}, {100, 200, 8, 0}, {100, 3, 8, 3}, {100, 3, 8, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " / " << c.per_thread << " / " << c.max_threads
                                    << " / " << c.failing_starts);
    test_seams::fail_next_thread_starts(c.failing_starts);
    const auto slices = run_in_slices(c.count, c.per_thread, c.max_threads,
                                      [](std::size_t first, std::size_t last) {
                                        return Slice{first, last, std::this_thread::get_id()};
                                      });
    test_seams::fail_next_thread_starts(0);
    ASSERT_EQ(slices.size(), thread_slice_count(c.count, c.per_thread, c.max_threads));
    EXPECT_LE(slices.size(), c.max_threads);
    std::size_t next = 0;
    std::size_t on_caller = 0;
    for (const Slice& slice : slices) {
      EXPECT_EQ(slice.first, next);
      EXPECT_LE(slice.first, slice.last);
      next = slice.last;
      if (slice.thread == std::this_thread::get_id()) ++on_caller;
    }
    EXPECT_EQ(next, c.count);
    // Slice 0 always runs here, and so does every slice whose thread failed to start.
    EXPECT_EQ(on_caller, std::min(slices.size(), 1 + c.failing_starts));
  }
}

TEST(ThreadSlices, JoinsEveryStartedThreadWhenTheCallersSliceThrows) {
  std::vector<int> seen(64, 0);
  EXPECT_THROW(run_in_slices(seen.size(), 1, 4,
                             [&](std::size_t first, std::size_t last) -> int {
                               if (first == 0) throw std::runtime_error("slice 0");
                               for (std::size_t i = first; i < last; ++i) seen[i] = 1;
                               return 0;
                             }),
               std::runtime_error);
  // Reaching here without std::terminate means the other threads were joined.
  const std::size_t slices = thread_slice_count(seen.size(), 1, 4);
  const std::size_t slice_size = (seen.size() + slices - 1) / slices;
  for (std::size_t i = slice_size; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace
}  // namespace korvala
