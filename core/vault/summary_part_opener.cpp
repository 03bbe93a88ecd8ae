// The loading path's summary-part opener: HKDF-Expand as one HMAC per record under a
// pre-extracted key, and AES-256-GCM with a reused context.
#include "summary_part_opener.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace korvala {

namespace {

// Decrypts one summary part after another using a few long-lived buffers and OpenSSL contexts.
// master_key_prk turns the master key into the key that the constructor loads into the MAC
// context. Each open() then derives a subkey for the record, authenticates and decrypts into
// plaintext_, and strips the length prefix and fill. Since info_, subkey_ and plaintext_ are
// overwritten by each record, calls on one object cannot overlap.
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Returns a context the caller must free, or null on failure. The context holds its own reference
// to the fetched MAC, so releasing that on return is fine.
EVP_MAC_CTX* new_hmac_sha256(ByteView key) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return nullptr;
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(EVP_MAC_CTX_new(mac.get()));
  if (!context) return nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1) return nullptr;
  return context.release();
}

}  // namespace

Expected<LockedSecret, CryptoError> master_key_prk(ByteView master_key) {
  const CryptoError failure = CryptoError::of(CryptoError::Kind::Hkdf);
  const std::array<std::uint8_t, 32> zero_salt{};
  // In HKDF's extract step the salt is the HMAC key and the master key is the message; swapping
  // them would give a different result.
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(new_hmac_sha256(zero_salt));
  if (!context) return unexpected(failure);
  SecureBytes prk(kKeyLength, 0);
  std::size_t length = 0;
  if (EVP_MAC_update(context.get(), master_key.data(), master_key.size()) != 1 ||
      EVP_MAC_final(context.get(), prk.data(), &length, prk.size()) != 1 || length != kKeyLength) {
    wipe_byte_vector(prk);
    return unexpected(failure);
  }
  return locked_secret_from_vec(std::move(prk));
}

SummaryPartOpener::SummaryPartOpener(ByteView prk, const Uuid& vault_id)
    : vault_id_(vault_id), subkey_(kKeyLength, 0) {
  // A constructor failure shows only as null members, which open() detects through ready().
  // Without a cipher no cipher context is made, so testing the context covers both.
  mac_ = new_hmac_sha256(prk);
  cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher_ != nullptr) cipher_context_ = EVP_CIPHER_CTX_new();
  // info = prefix · label · 0x00 · record id, then HKDF's block counter 0x01.
  const ByteView prefix = label_bytes(labels::hkdf_info_prefix);
  const ByteView label = label_bytes(labels::summary_purpose);
  info_.insert(info_.end(), prefix.begin(), prefix.end());
  info_.insert(info_.end(), label.begin(), label.end());
  info_.push_back(0x00);
  // Leaves room for the record id, filled in per call. One counter byte is enough because a single
  // SHA-256 block already gives the 32 bytes needed.
  info_.resize(info_.size() + 16);
  info_.push_back(0x01);
  plaintext_.reserve(2048);
}

SummaryPartOpener::~SummaryPartOpener() {
  EVP_CIPHER_CTX_free(cipher_context_);
  EVP_CIPHER_free(cipher_);
  EVP_MAC_CTX_free(mac_);
  wipe_byte_vector(subkey_);
  wipe_byte_vector(plaintext_);
}

bool SummaryPartOpener::derive_subkey_into_scratch(const Uuid& record_id) {
  // The last 17 bytes are the 16-byte id and the counter. With n bytes of prefix and label, the id
  // starts at n + 1, just after the zero byte.
  std::copy(record_id.begin(), record_id.end(), info_.end() - 17);
  std::size_t length = 0;
  // A null key re-initialises HMAC with the key it already holds.
  return EVP_MAC_init(mac_, nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(mac_, info_.data(), info_.size()) == 1 &&
         EVP_MAC_final(mac_, subkey_.data(), &length, subkey_.size()) == 1 && length == kKeyLength;
}

std::optional<ByteView> SummaryPartOpener::open(const Uuid& record_id, std::int64_t revision,
                                                ByteView nonce, ByteView ciphertext) {
  // Decryption below receives the nonce as a bare pointer and reads 12 bytes, so its length has to
  // be settled here. The ciphertext must at least hold the tag at its end.
  if (!ready() || nonce.size() != kNonceLength || ciphertext.size() < kTagLength) {
    return std::nullopt;
  }
  if (!derive_subkey_into_scratch(record_id)) return std::nullopt;
  const auto aad = summary_aad(vault_id_, record_id, static_cast<std::uint64_t>(revision));
  const std::size_t body = ciphertext.size() - kTagLength;
  // OpenSSL takes the length as an int, so a larger body would not survive the cast.
  if (body > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  plaintext_.resize(body);
  std::array<std::uint8_t, kTagLength> tag{};
  std::copy_n(ciphertext.data() + body, kTagLength, tag.begin());
  int written = 0;
  int final_length = 0;
  // The order matters: key and nonce, then the associated data with a null output, then the body,
  // then the expected tag, which must be set before the final call checks it. The chain stops at
  // the first failure.
  const bool opened =
      EVP_DecryptInit_ex2(cipher_context_, cipher_, subkey_.data(), nonce.data(), nullptr) == 1 &&
      EVP_DecryptUpdate(cipher_context_, nullptr, &written, aad.data(),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(cipher_context_, plaintext_.data(), &written, ciphertext.data(),
                        static_cast<int>(body)) == 1 &&
      static_cast<std::size_t>(written) == body &&
      EVP_CIPHER_CTX_ctrl(cipher_context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(cipher_context_, plaintext_.data() + body, &final_length) == 1 &&
      final_length == 0;
  wipe_bytes(subkey_.data(), subkey_.size());
  if (!opened) {
    // Unauthenticated plaintext is never handed out.
    wipe_bytes(plaintext_.data(), plaintext_.size());
    return std::nullopt;
  }
  // The block padding: a little-endian length, the plaintext, fill.
  if (body < 4) return std::nullopt;
  const std::uint32_t length = static_cast<std::uint32_t>(plaintext_[0]) |
                               static_cast<std::uint32_t>(plaintext_[1]) << 8 |
                               static_cast<std::uint32_t>(plaintext_[2]) << 16 |
                               static_cast<std::uint32_t>(plaintext_[3]) << 24;
  // The sum is widened to 64 bits because a length of 0xFFFFFFFF plus 4 would wrap to 3 and pass.
  // Leading bytes 05 00 00 00 mean 5 bytes of plaintext and need a body of at least 9.
  if (static_cast<std::uint64_t>(length) + 4 > body) return std::nullopt;
  return ByteView(plaintext_.data() + 4, length);
}

}  // namespace korvala
