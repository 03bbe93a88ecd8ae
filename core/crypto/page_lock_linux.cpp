// Secret blocks on Linux: private anonymous mappings, mlock'd and excluded from core dumps.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "korvala/invariant.h"
#include "page_lock.h"

namespace korvala::crypto_detail {

std::size_t system_page_size() noexcept {
  static const std::size_t size = [] {
    long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

SecretBlock allocate_secret_block(std::size_t length) noexcept {
  const std::size_t page = system_page_size();
  check(length > 0 && length <= SIZE_MAX - page, "secret block length out of range");
  const std::size_t capacity = (length + page - 1) / page * page;
  void* start =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  check(start != MAP_FAILED, "out of memory for a secret block");
  // Best effort: a kernel without MADV_DONTDUMP still gives a working block.
  (void)::madvise(start, capacity, MADV_DONTDUMP);
  return SecretBlock{start, capacity};
}

void free_secret_block(SecretBlock block) noexcept {
  if (block.start == nullptr) return;
  (void)::munmap(block.start, block.capacity);
}

// The system calls are made directly: sanitizer runtimes replace mlock and munlock with
// no-ops that report success, which would make `locked` untrue in instrumented builds.
bool lock_secret_block(SecretBlock block) noexcept {
  return block.start != nullptr && ::syscall(SYS_mlock, block.start, block.capacity) == 0;
}

void unlock_secret_block(SecretBlock block) noexcept {
  if (block.start != nullptr) (void)::syscall(SYS_munlock, block.start, block.capacity);
}

}  // namespace korvala::crypto_detail
