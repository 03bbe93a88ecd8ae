// Key material in one heap block locked against paging and zeroed on release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala {

class LockedSecret {
 public:
  LockedSecret() noexcept = default;
  LockedSecret(const LockedSecret&) = delete;
  LockedSecret& operator=(const LockedSecret&) = delete;
  LockedSecret(LockedSecret&& other) noexcept;
  LockedSecret& operator=(LockedSecret&& other) noexcept;
  ~LockedSecret();

  const std::uint8_t* data() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  bool locked() const noexcept { return locked_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_, len_}; }

 private:
  friend LockedSecret locked_secret_new(std::span<const std::uint8_t> bytes);
  friend void unlock_and_wipe_secret(LockedSecret& secret) noexcept;
  void release() noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::size_t len_ = 0;
  bool locked_ = false;
};

LockedSecret locked_secret_new(std::span<const std::uint8_t> bytes);
// Moves the bytes into locked memory, then wipes the source over its whole capacity.
LockedSecret locked_secret_from_vec(std::vector<std::uint8_t> bytes);
LockedSecret locked_secret_from_vec(SecureBytes bytes);
void unlock_and_wipe_secret(LockedSecret& secret) noexcept;

// Zeros the spare capacity, then the used bytes, then sets the length to 0.
void wipe_byte_vector(std::vector<std::uint8_t>& bytes) noexcept;
void wipe_byte_vector(SecureBytes& bytes) noexcept;

// The engine's one source of randomness.
Expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count);
Expected<LockedSecret, CryptoError> new_master_key();

}  // namespace korvala
