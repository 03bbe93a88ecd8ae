// LockedSecret: one block per secret, locked while it lives, zeroed before it is freed.
#include "korvala/crypto/locked_secret.h"

#include <cstring>
#include <utility>

#include "page_lock.h"

namespace korvala {

namespace {

// Manages the life of a secret's page block: allocate, lock, copy in, and later zero, unlock and
// free. An object stores the secret's length rather than the block's, so the block is rebuilt by
// rounding up to whole pages: 32 bytes on 4096-byte pages give a capacity of 4096. That must match
// the rounding in the allocator, or unlocking and freeing would cover the wrong range. An empty
// secret has a null pointer and owns no block.
crypto_detail::SecretBlock block_of(std::uint8_t* bytes, std::size_t len) noexcept {
  if (bytes == nullptr) return {};
  const std::size_t page = crypto_detail::system_page_size();
  return crypto_detail::SecretBlock{bytes, (len + page - 1) / page * page};
}

}  // namespace

// Emptying the source leaves a single owner, so the block is not freed twice.
LockedSecret::LockedSecret(LockedSecret&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

LockedSecret& LockedSecret::operator=(LockedSecret&& other) noexcept {
  if (this != &other) {
    // The old block goes first, since its pointer is about to be overwritten; the self check keeps
    // a self-move from destroying the secret.
    release();
    bytes_ = std::exchange(other.bytes_, nullptr);
    len_ = std::exchange(other.len_, 0);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

LockedSecret::~LockedSecret() { release(); }

void LockedSecret::release() noexcept {
  // Wiping keeps the pointer and length, which the next line needs to find the block.
  unlock_and_wipe_secret(*this);
  crypto_detail::free_secret_block(block_of(bytes_, len_));
  bytes_ = nullptr;
  len_ = 0;
}

LockedSecret locked_secret_new(std::span<const std::uint8_t> bytes) {
  LockedSecret secret;
  if (bytes.empty()) return secret;
  const crypto_detail::SecretBlock block = crypto_detail::allocate_secret_block(bytes.size());
  secret.bytes_ = static_cast<std::uint8_t*>(block.start);
  secret.len_ = bytes.size();
  // Locked before the secret is copied in, so it is never paged out from the start.
  secret.locked_ = crypto_detail::lock_secret_block(block);
  std::memcpy(secret.bytes_, bytes.data(), bytes.size());
  return secret;
}

LockedSecret locked_secret_from_vec(std::vector<std::uint8_t> bytes) {
  LockedSecret secret = locked_secret_new(bytes);
  wipe_byte_vector(bytes);
  return secret;
}

LockedSecret locked_secret_from_vec(SecureBytes bytes) {
  LockedSecret secret = locked_secret_new(bytes);
  wipe_byte_vector(bytes);
  return secret;
}

void unlock_and_wipe_secret(LockedSecret& secret) noexcept {
  if (secret.bytes_ == nullptr) return;
  // Zero first, then unlock: the bytes never sit in pageable memory.
  wipe_bytes(secret.bytes_, secret.len_);
  if (secret.locked_) {
    crypto_detail::unlock_secret_block(block_of(secret.bytes_, secret.len_));
    secret.locked_ = false;
  }
}

Expected<LockedSecret, CryptoError> new_master_key() {
  KORVALA_TRY(bytes, random_bytes(32));
  return locked_secret_from_vec(std::move(bytes));
}

}  // namespace korvala
