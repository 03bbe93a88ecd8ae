// Opening the summary parts of every record while a partition loads, fast enough for
// large vaults: the HKDF extract step of the master key is done once per load, and each
// loading thread keeps its own MAC and cipher contexts and buffers. The results equal
// derive_subkey followed by aes_gcm_open in padded mode.
#pragma once

#include <cstdint>
#include <optional>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/uuid.h"

struct evp_mac_ctx_st;
struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace korvala {

// HKDF-SHA256 extract with the 32-byte zero salt: the pseudo-random key behind every
// subkey of this master key.
Expected<LockedSecret, CryptoError> master_key_prk(ByteView master_key);

// One per thread; not shareable.
class SummaryPartOpener {
 public:
  SummaryPartOpener(ByteView prk, const Uuid& vault_id);
  SummaryPartOpener(const SummaryPartOpener&) = delete;
  SummaryPartOpener& operator=(const SummaryPartOpener&) = delete;
  ~SummaryPartOpener();

  // false when OpenSSL could not give the contexts (a subkey derivation failure).
  bool ready() const noexcept { return mac_ != nullptr && cipher_context_ != nullptr; }

  // The unpadded plaintext of a summary part, valid until the next call; nullopt when it
  // does not open under this key (another partition, a filler, damage).
  std::optional<ByteView> open(const Uuid& record_id, std::int64_t revision, ByteView nonce,
                               ByteView ciphertext);

 private:
  bool derive_subkey_into_scratch(const Uuid& record_id);

  evp_mac_ctx_st* mac_ = nullptr;
  evp_cipher_st* cipher_ = nullptr;
  evp_cipher_ctx_st* cipher_context_ = nullptr;
  Uuid vault_id_;
  SecureBytes info_;
  SecureBytes subkey_;
  SecureBytes plaintext_;
};

}  // namespace korvala
