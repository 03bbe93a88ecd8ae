// Thin wrappers over libargon2 and OpenSSL with every input open, so known-answer
// vectors can be checked; the public sealing functions fix most of these inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala::crypto_detail {

struct Argon2idInputs {
  ByteView password;
  ByteView salt;
  ByteView secret;           // K
  ByteView associated_data;  // X
  std::uint32_t passes = 0;
  std::uint32_t memory_kib = 0;
  std::uint32_t lanes = 0;
  std::size_t tag_length = 32;
};

// Argon2id version 0x13 with threads = lanes; the library's reason text on failure.
Expected<SecureBytes, CryptoError> argon2id_hash(const Argon2idInputs& inputs);

// Largest Argon2 memory cost accepted: max(128 MiB, min(4 GiB, half of the smaller of
// physical memory and the cgroup's limit)), in KiB.
std::uint64_t argon2_memory_ceiling_kib(std::uint64_t physical_memory_bytes,
                                        std::optional<std::uint64_t> cgroup_limit_bytes);
inline constexpr std::uint32_t argon2_max_passes = 64;

// HKDF-SHA256 extract and expand (RFC 5869); an empty salt means HashLen zero bytes.
Expected<SecureBytes, CryptoError> hkdf_sha256(ByteView input_key, ByteView salt, ByteView info,
                                               std::size_t length);

// AES-256-GCM with a 12-byte nonce: the encrypted bytes followed by the 16-byte tag.
Expected<std::vector<std::uint8_t>, CryptoError> aes256_gcm_encrypt(ByteView key, ByteView nonce,
                                                                    ByteView plaintext,
                                                                    ByteView aad);
Expected<SecureBytes, CryptoError> aes256_gcm_decrypt(ByteView key, ByteView nonce,
                                                      ByteView ciphertext_and_tag, ByteView aad);

}  // namespace korvala::crypto_detail
