// Zeroing of memory that held secrets, in a form the optimiser cannot drop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/secure_buffer.h"

namespace korvala {

void wipe_bytes(void* start, std::size_t length) noexcept {
  if (start == nullptr) return;
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(start);
  for (std::size_t i = 0; i < length; ++i) p[i] = 0;
}

namespace {

template <class Vector>
void wipe_vector_capacity(Vector& bytes) noexcept {
  // The spare capacity may hold bytes of an earlier, longer content.
  std::uint8_t* base = bytes.data();
  if (base == nullptr) return;
  wipe_bytes(base + bytes.size(), bytes.capacity() - bytes.size());
  wipe_bytes(base, bytes.size());
  bytes.clear();
}

}  // namespace

void wipe_byte_vector(std::vector<std::uint8_t>& bytes) noexcept { wipe_vector_capacity(bytes); }
void wipe_byte_vector(SecureBytes& bytes) noexcept { wipe_vector_capacity(bytes); }

}  // namespace korvala
