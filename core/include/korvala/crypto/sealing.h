// Key derivation (Argon2id, HKDF-SHA256), AES-256-GCM sealing with block padding,
// and the associated data that binds each sealed value to its place in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala {

using ByteView = std::span<const std::uint8_t>;
using UuidBytes = std::array<std::uint8_t, 16>;

struct Argon2idParams {
  std::uint32_t iterations = 3;
  std::uint32_t memoryKiB = 131072;
  std::uint32_t lanes = 4;
  friend bool operator==(const Argon2idParams&, const Argon2idParams&) = default;
};

// The cost new vaults get: 3 / 131072 / 4 unless a test lowered it.
Argon2idParams new_vault_argon2id_params();
// The least cost a slot may be written with: 3 / 131072 / 1 unless a test lowered it.
Argon2idParams minimum_slot_argon2id_params();

// An absent keyfile and an empty one derive the same key.
Expected<LockedSecret, CryptoError> argon2id_derive_kek(ByteView password, ByteView salt,
                                                        std::optional<ByteView> keyfile,
                                                        const Argon2idParams& params);

Expected<LockedSecret, CryptoError> derive_subkey(ByteView master_key, ByteView purpose_label,
                                                  ByteView context);

struct SealedValue {
  std::vector<std::uint8_t> nonce;       // 12 bytes
  std::vector<std::uint8_t> ciphertext;  // encrypted bytes, then the 16-byte tag
};

Expected<SealedValue, CryptoError> aes_gcm_seal(ByteView plaintext, ByteView key, ByteView aad,
                                                bool padded, std::size_t block_size);
Expected<SecureBytes, CryptoError> aes_gcm_open(ByteView nonce, ByteView ciphertext, ByteView key,
                                                ByteView aad, bool padded);

// Fixed labels: part of the file format, never to change.
namespace labels {
inline constexpr std::string_view hkdf_info_prefix = "korvala/kdf/1";
inline constexpr std::string_view summary_purpose = "record-summary";
inline constexpr std::string_view secret_purpose = "record-secret";
inline constexpr std::string_view attachment_purpose = "attachment-chunks";
inline constexpr std::string_view slot_aad_prefix = "korvala-slot";
inline constexpr std::string_view summary_aad_prefix = "korvala-sum";
inline constexpr std::string_view secret_aad_prefix = "korvala-sec";
inline constexpr std::string_view attachment_aad_prefix = "korvala-att";
}  // namespace labels

inline ByteView label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

std::vector<std::uint8_t> slot_aad(const UuidBytes& vault_id, std::uint32_t slot_index);
std::vector<std::uint8_t> summary_aad(const UuidBytes& vault_id, const UuidBytes& record_id,
                                      std::uint64_t revision);
std::vector<std::uint8_t> secret_aad(const UuidBytes& vault_id, const UuidBytes& record_id,
                                     std::uint64_t revision);
std::vector<std::uint8_t> attachment_chunk_aad(const UuidBytes& vault_id,
                                               const UuidBytes& record_id,
                                               const UuidBytes& attachment_id,
                                               std::uint32_t chunk_index);

// Strict RFC 4648 base64: canonical padding required, unused low bits zero.
std::string base64_encode(ByteView bytes);
// On failure the error is the decoder's message.
Expected<SecureBytes, std::string> base64_decode_strict(std::string_view text);

}  // namespace korvala
