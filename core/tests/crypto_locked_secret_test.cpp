// Tests of LockedSecret, the wiping helpers and the random source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto_test_support.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/test_seams.h"

namespace korvala {
namespace {

using testing::from_hex;
using testing::RandomSourceGuard;
using testing::to_hex;

// The smaps entry of the mapping that holds `address`: its "Locked:" size in KiB and
// whether it is excluded from core dumps.
struct MappingState {
  bool found = false;
  // Stays 0 both when the mapping has no locked page and when no mapping holds the address; found
  // tells the two apart.
  long locked_kib = 0;
  bool dont_dump = false;
};

// Reads the kernel's list for this process from the top. Each mapping there is one header line
// with its address range, followed by lines of named fields, so the loop first looks for the
// header whose range covers the address and then collects fields until the next header.
MappingState mapping_state(const void* address) {
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  MappingState state;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    // Only a header begins with two hex numbers joined by a dash. A field line such as "Locked:"
    // fails the scan, and its colon also stands too near the start, while the first colon of a
    // header comes after the range.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > 8) {
      // A new header means the wanted entry has been read to its end, so the rest of the list is
      // not needed.
      if (inside) break;
      // The end address is exclusive: for 5000-6000 the address 5fff is inside, and 6000 belongs
      // to whatever mapping follows.
      inside = target >= start && target < end;
      state.found = state.found || inside;
      continue;
    }
    if (!inside) continue;
    // stol skips the padding before the number and stops at the unit after it, so "Locked:      4
    // kB" gives 4.
    if (line.rfind("Locked:", 0) == 0) state.locked_kib = std::stol(line.substr(7));
    // The kernel writes "dd" among the two-letter flags for a range left out of core dumps. The
    // leading space ties the match to the start of a flag.
    if (line.rfind("VmFlags:", 0) == 0) state.dont_dump = line.find(" dd") != std::string::npos;
  }
  return state;
}

// Needs an environment that grants the memory lock, since locked() is required here and not
// skipped over.
TEST(LockedSecret, HoldsACopyOfItsBytesLocked) {
  const std::vector<std::uint8_t> key = from_hex("009e604a6e419cd6a010ed980eea3d8a");
  LockedSecret secret = locked_secret_new(key);
  EXPECT_EQ(to_hex(secret.bytes()), "009e604a6e419cd6a010ed980eea3d8a");
  // A different address shows that the secret has its own block and is not a view of the caller's
  // vector.
  EXPECT_NE(secret.data(), key.data());
  EXPECT_TRUE(secret.locked());
  const MappingState state = mapping_state(secret.data());
  ASSERT_TRUE(state.found);
  EXPECT_TRUE(state.dont_dump);
}

TEST(LockedSecret, ZeroLengthSecretHasNoBlockAndIsNotLocked) {
  LockedSecret secret = locked_secret_new({});
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), nullptr);
  EXPECT_FALSE(secret.locked());
  // With no block to clear or unlock, the wipe has to accept a null pointer and leave the secret
  // as it was.
  unlock_and_wipe_secret(secret);
  EXPECT_FALSE(secret.locked());
}

TEST(LockedSecret, UnlockAndWipeZeroesEveryByteAndUnlocks) {
  LockedSecret secret = locked_secret_new(from_hex("ffffffffffffffffffffffffffffffffff"));
  unlock_and_wipe_secret(secret);
  // The wipe keeps the block and its length. This also gives the check below its meaning, because
  // all_of over an empty range would be true without looking at a byte.
  EXPECT_EQ(secret.size(), 17u);
  EXPECT_TRUE(std::all_of(secret.bytes().begin(), secret.bytes().end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(secret.locked());
  // Asks the kernel as well as the object, as the flag could turn false while the page stayed
  // locked.
  EXPECT_EQ(mapping_state(secret.data()).locked_kib, 0);
}

TEST(LockedSecret, ReleasingOneSecretLeavesAnotherLocked) {
  // Two small secrets made one after the other would share a page if they came from
  // one heap; unlocking the first must not unlock the second.
  auto first = std::make_unique<LockedSecret>(locked_secret_new(from_hex("11")));
  LockedSecret second = locked_secret_new(from_hex("22"));
  // Where the system refuses the lock, for example under a low limit, the checks below would say
  // nothing about unlocking.
  if (!first->locked() || !second.locked()) GTEST_SKIP() << "mlock refused here";
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Dividing by the page size gives the page number: with 4096-byte pages, 0x5010 and 0x5ff0 both
  // give 5 and would count as shared.
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(first->data()) / page,
            reinterpret_cast<std::uintptr_t>(second.data()) / page);
  // The unique_ptr exists for this line: it destroys the first secret while the second is still in
  // scope.
  first.reset();
  EXPECT_TRUE(second.locked());
  EXPECT_GT(mapping_state(second.data()).locked_kib, 0);
  EXPECT_EQ(to_hex(second.bytes()), "22");
}

TEST(LockedSecret, MoveLeavesTheSourceEmpty) {
  LockedSecret source = locked_secret_new(from_hex("abcdef"));
  const std::uint8_t* block = source.data();
  LockedSecret target = std::move(source);
  // The block itself changes hands, so the address is the same as before the move and the bytes
  // are not copied to a second place.
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.size(), 0u);
  EXPECT_FALSE(source.locked());
  // The target of this assignment already has a block of its own, a case that the move
  // construction above does not reach.
  LockedSecret other = locked_secret_new(from_hex("01"));
  other = std::move(target);
  EXPECT_EQ(to_hex(other.bytes()), "abcdef");
}

TEST(WipeByteVector, ZeroesSpareCapacityAndUsedBytesAndEmpties) {
  std::vector<std::uint8_t> bytes(64, 0xAA);
  bytes.resize(10);  // the old content stays in the spare capacity
  const std::size_t capacity = bytes.capacity();
  // Taken before the wipe, because afterwards the vector is empty and its own iterators would
  // cover nothing. The capacity check below shows that the block was kept.
  const std::uint8_t* data = bytes.data();
  wipe_byte_vector(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes.capacity(), capacity);
  EXPECT_TRUE(std::all_of(data, data + capacity, [](std::uint8_t b) { return b == 0; }));

  // The same rule for the other vector type: shrinking 40 bytes to 3 leaves 37 bytes of 0x55
  // beyond the end that must be cleared too.
  SecureBytes secure(40, 0x55);
  secure.resize(3);
  const std::uint8_t* secure_data = secure.data();
  const std::size_t secure_capacity = secure.capacity();
  wipe_byte_vector(secure);
  EXPECT_TRUE(secure.empty());
  EXPECT_TRUE(std::all_of(secure_data, secure_data + secure_capacity,
                          [](std::uint8_t b) { return b == 0; }));
}

// Covers both argument types, a plain byte vector and a SecureBytes that is moved in. Only the
// resulting bytes are compared; the moved-from vector is not looked at.
TEST(LockedSecret, FromVecTakesTheBytes) {
  LockedSecret from_plain = locked_secret_from_vec(from_hex("0a0b0c"));
  EXPECT_EQ(to_hex(from_plain.bytes()), "0a0b0c");
  SecureBytes secure = {1, 2, 3, 4};
  LockedSecret from_secure = locked_secret_from_vec(std::move(secure));
  EXPECT_EQ(to_hex(from_secure.bytes()), "01020304");
}

TEST(RandomBytes, ZeroCountNeverTouchesTheSource) {
  std::atomic<int> calls = 0;
  // The source both counts its calls and reports failure, so a call made for zero bytes would show
  // up in the counter even if its result were ignored.
  RandomSourceGuard guard([&calls](std::uint8_t*, std::size_t) {
    ++calls;
    return false;
  });
  auto bytes = random_bytes(0);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(calls, 0);
}

// The result holds either bytes or an error, so a caller cannot mistake a half-filled buffer for
// random data. The master key draws on the same source and has to pass the same error on.
TEST(RandomBytes, FailingSourceGivesRngAndNothingPartial) {
  RandomSourceGuard guard(testing::failing_random_source());
  auto bytes = random_bytes(16);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), CryptoError::of(CryptoError::Kind::Rng));
  auto key = new_master_key();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), CryptoError::of(CryptoError::Kind::Rng));
}

TEST(RandomBytes, OperatingSystemSourceFillsLargeRequests) {
  // Several MiB: getrandom returns such requests in pieces.
  auto bytes = random_bytes(40u << 20);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 40u << 20);
  // 4096 random bytes hold about 16 zeros on average (4096 / 256), so 64 leaves wide room for
  // chance, while a tail left at zero would count 4096.
  const auto zeros = std::count(bytes->end() - 4096, bytes->end(), 0);
  EXPECT_LT(zeros, 64);  // the tail was filled too
}

TEST(NewMasterKey, IsThirtyTwoFreshBytes) {
  auto first = new_master_key();
  auto second = new_master_key();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(to_hex(first->bytes()), to_hex(second->bytes()));
}

TEST(SeededRandomSource, IsAKnownDeterministicStream) {
  // HMAC-DRBG-SHA256 seeded with the seed's 8 little-endian bytes; values computed with
  // Python's hmac module.
  auto source = test_seams::seeded_random_source(1);
  // The expected texts hold for these two draws, in this order and of these sizes, from one source
  // object: the second draw continues from the state the first one left.
  std::vector<std::uint8_t> first(20), second(12);
  ASSERT_TRUE(source(first.data(), first.size()));
  ASSERT_TRUE(source(second.data(), second.size()));
  EXPECT_EQ(to_hex(first), "462c06d49702cf639e692bb9bdb4cba18fe65830");
  EXPECT_EQ(to_hex(second), "e63b8d0f0f9d521e6369f684");

  auto other_seed = test_seams::seeded_random_source(2);
  std::vector<std::uint8_t> other(20);
  ASSERT_TRUE(other_seed(other.data(), other.size()));
  EXPECT_NE(to_hex(other), to_hex(first));
}

TEST(SeededRandomSource, InstalledSourceIsSafeToShareBetweenThreads) {
  // Stays installed until all threads are joined, since it is destroyed only at the end of the
  // test; the threads would otherwise draw from the operating system's source.
  RandomSourceGuard guard(test_seams::seeded_random_source(7));
  std::mutex mutex;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // A failed ASSERT inside the lambda returns from the lambda only, so it ends that one thread's
    // loop and the missing outputs then also show in the final count.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto bytes = random_bytes(16);
        ASSERT_TRUE(bytes.has_value());
        // Taken after the draw on purpose: it guards only the set, so the calls to random_bytes
        // can overlap and the source has to do its own locking.
        std::lock_guard lock(mutex);
        seen.insert(to_hex(*bytes));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 200 draws; a repeated output would collapse in the set and lower the count.
  EXPECT_EQ(seen.size(), 1600u);  // no output handed out twice
}

}  // namespace
}  // namespace korvala
