// Page-aligned blocks for secrets, locked in physical memory and kept out of core dumps.
// Each secret gets pages of its own, so unlocking one never unlocks another's page.
#pragma once

#include <cstddef>

namespace korvala::crypto_detail {

std::size_t system_page_size() noexcept;

struct SecretBlock {
  void* start = nullptr;
  std::size_t capacity = 0;  // whole pages
};

// Zero-filled pages for at least `length` (> 0) bytes; running out of memory here is fatal.
SecretBlock allocate_secret_block(std::size_t length) noexcept;
void free_secret_block(SecretBlock block) noexcept;

// True when the operating system locked the block's pages.
bool lock_secret_block(SecretBlock block) noexcept;
void unlock_secret_block(SecretBlock block) noexcept;

}  // namespace korvala::crypto_detail
