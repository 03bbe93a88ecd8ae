// AES-256-GCM sealing with optional block padding that hides the plaintext's length.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "korvala/crypto/sealing.h"
#include "primitives.h"

namespace korvala {

namespace crypto_detail {

namespace {

// Sealing optionally frames the plaintext with a length and random fill, draws a nonce, and
// encrypts, leaving the tag directly after the ciphertext. Opening checks the sizes, decrypts and
// authenticates, and then strips the frame. The sealed value carries just the nonce and the
// ciphertext with its tag, so the caller must supply the same key, associated data and padded flag
// again. The block size is not needed to open, because the frame holds the true length.
constexpr std::size_t key_length = 32;
constexpr std::size_t nonce_length = 12;
constexpr std::size_t tag_length = 16;
// GCM's own limit on one message: 2^39 - 256 bits.
constexpr std::uint64_t gcm_max_plaintext = (std::uint64_t{1} << 36) - 32;
// EVP takes int lengths, so long inputs go through in pieces.
constexpr std::size_t evp_piece = std::size_t{1} << 30;

// Freeing the context also clears the key material inside it, so early returns need no cleanup of
// their own.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Stands for OpenSSL failures, size violations and a wrong tag alike; a caller cannot tell them
// apart.
CryptoError aead_failure() { return CryptoError::of(CryptoError::Kind::AeadFailure); }

// Returns null if a step fails. OpenSSL reads the key through a bare pointer, so callers must have
// checked that it is 32 bytes long.
CipherContext start(ByteView key, ByteView nonce, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  const int mode = encrypt ? 1 : 0;
  // The cipher has to be chosen before the nonce length can be set, and that length before the
  // nonce is loaded. Hence two init calls: the second passes a null cipher to keep the one already
  // chosen.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), mode) != 1) {
    return nullptr;
  }
  return context;
}

// Must run before transform, since GCM takes associated data ahead of the text. The null output
// pointer is what marks the input as associated data; empty data makes no call.
bool feed_aad(EVP_CIPHER_CTX* context, ByteView aad) {
  for (std::size_t offset = 0; offset < aad.size(); offset += evp_piece) {
    const std::size_t piece = std::min(evp_piece, aad.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(context, nullptr, &written, aad.data() + offset,
                         static_cast<int>(piece)) != 1) {
      return false;
    }
  }
  return true;
}

// Encrypts or decrypts depending on how start set up the context. GCM output is as long as its
// input, so one offset serves both buffers: 2.5 GiB goes through as 1, 1 and 0.5 GiB. When
// decrypting, the output is unverified until the final call succeeds.
bool transform(EVP_CIPHER_CTX* context, ByteView input, std::uint8_t* output) {
  for (std::size_t offset = 0; offset < input.size(); offset += evp_piece) {
    const std::size_t piece = std::min(evp_piece, input.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(context, output + offset, &written, input.data() + offset,
                         static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece) {
      return false;
    }
  }
  return true;
}

}  // namespace

Expected<std::vector<std::uint8_t>, CryptoError> aes256_gcm_encrypt(ByteView key, ByteView nonce,
                                                                    ByteView plaintext,
                                                                    ByteView aad) {
  if (key.size() != key_length)
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidKeyLength));
  if (nonce.size() != nonce_length) {
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidNonceLength));
  }
  if (plaintext.size() > gcm_max_plaintext) return unexpected(aead_failure());
  CipherContext context = start(key, nonce, true);
  if (!context) return unexpected(aead_failure());

  // Leaves room for the tag: 100 bytes of plaintext give 116, with the tag starting at offset 100.
  std::vector<std::uint8_t> sealed(plaintext.size() + tag_length, 0);
  int final_length = 0;
  // The tag exists only after the final call, so it is fetched last. That call adds no bytes in
  // GCM, hence the check for zero.
  if (!feed_aad(context.get(), aad) || !transform(context.get(), plaintext, sealed.data()) ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + plaintext.size(), &final_length) != 1 ||
      final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_length),
                          sealed.data() + plaintext.size()) != 1) {
    return unexpected(aead_failure());
  }
  return sealed;
}

Expected<SecureBytes, CryptoError> aes256_gcm_decrypt(ByteView key, ByteView nonce,
                                                      ByteView ciphertext_and_tag, ByteView aad) {
  if (key.size() != key_length)
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidKeyLength));
  if (nonce.size() != nonce_length) {
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidNonceLength));
  }
  // Also keeps the subtraction below from wrapping. Exactly 16 bytes is a valid input: an empty
  // message with its tag.
  if (ciphertext_and_tag.size() < tag_length) return unexpected(aead_failure());
  const std::size_t body_length = ciphertext_and_tag.size() - tag_length;
  if (body_length > gcm_max_plaintext) return unexpected(aead_failure());
  CipherContext context = start(key, nonce, false);
  if (!context) return unexpected(aead_failure());

  // OpenSSL only reads the tag, but its interface takes a writable pointer.
  std::array<std::uint8_t, tag_length> tag{};
  std::copy_n(ciphertext_and_tag.data() + body_length, tag_length, tag.begin());
  SecureBytes plaintext(body_length, 0);
  int final_length = 0;
  // The expected tag must be set before the final call, which does the comparison and fails on a
  // mismatch.
  const bool ok =
      feed_aad(context.get(), aad) &&
      transform(context.get(), ciphertext_and_tag.first(body_length), plaintext.data()) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_length),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + body_length, &final_length) == 1 &&
      final_length == 0;
  if (!ok) {
    // Unauthenticated plaintext never leaves this function.
    wipe_byte_vector(plaintext);
    return unexpected(aead_failure());
  }
  return plaintext;
}

}  // namespace crypto_detail

// When padded, the encrypted frame is a 4-byte little-endian length, the plaintext, then the fill;
// otherwise block_size is ignored.
Expected<SealedValue, CryptoError> aes_gcm_seal(ByteView plaintext, ByteView key, ByteView aad,
                                                bool padded, std::size_t block_size) {
  if (key.size() != crypto_detail::key_length) {
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidKeyLength));
  }

  SecureBytes working;  // the padded copy; wiped on every path below
  ByteView to_encrypt = plaintext;
  if (padded) {
    check(block_size > 0, "padding block size must be positive");
    // The length prefix is 32 bits wide; a longer plaintext could not be recovered.
    if (plaintext.size() > UINT32_MAX) return unexpected(crypto_detail::aead_failure());
    // Rounds the frame up to a whole number of blocks. With 256-byte blocks, 100 bytes plus 4 need
    // 152 of fill; 252 plus 4 already fit, and the outer remainder turns 256 into 0.
    const std::size_t fill = (block_size - (plaintext.size() + 4) % block_size) % block_size;
    // Reserving the full size stops the appends from reallocating and leaving plaintext in an
    // abandoned buffer that the wipe would miss.
    working.reserve(4 + plaintext.size() + fill);
    const auto length = static_cast<std::uint32_t>(plaintext.size());
    for (int shift = 0; shift < 32; shift += 8) {
      working.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    working.insert(working.end(), plaintext.begin(), plaintext.end());
    auto fill_bytes = random_bytes(fill);
    if (!fill_bytes) {
      wipe_byte_vector(working);
      return unexpected(std::move(fill_bytes).error());
    }
    working.insert(working.end(), fill_bytes->begin(), fill_bytes->end());
    // Taken after the last append, so the view covers the whole frame.
    to_encrypt = ByteView(working.data(), working.size());
  }

  // Each call needs a new nonce: repeating one under the same key breaks both the secrecy and the
  // authentication of GCM.
  auto nonce = random_bytes(crypto_detail::nonce_length);
  if (!nonce) {
    wipe_byte_vector(working);
    return unexpected(std::move(nonce).error());
  }
  auto ciphertext = crypto_detail::aes256_gcm_encrypt(key, *nonce, to_encrypt, aad);
  // Waits until encryption is done because to_encrypt may point into this buffer, and precedes the
  // error check so both outcomes are wiped.
  wipe_byte_vector(working);
  if (!ciphertext) return unexpected(std::move(ciphertext).error());
  return SealedValue{std::move(nonce).value(), std::move(ciphertext).value()};
}

Expected<SecureBytes, CryptoError> aes_gcm_open(ByteView nonce, ByteView ciphertext, ByteView key,
                                                ByteView aad, bool padded) {
  // This order of checks is relied on: a bad stored nonce is reported before anything else.
  if (nonce.size() != crypto_detail::nonce_length) {
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidNonceLength));
  }
  // The decrypt function checks the key first, so testing here makes a short ciphertext win over a
  // bad key length.
  if (ciphertext.size() < crypto_detail::tag_length) {
    return unexpected(crypto_detail::aead_failure());
  }
  if (key.size() != crypto_detail::key_length) {
    return unexpected(CryptoError::of(CryptoError::Kind::InvalidKeyLength));
  }
  KORVALA_TRY(decrypted, crypto_detail::aes256_gcm_decrypt(key, nonce, ciphertext, aad));
  if (!padded) return decrypted;

  // Stays empty when the frame is malformed, which keeps that case distinct from a valid plaintext
  // of length 0.
  std::optional<SecureBytes> plaintext;
  if (decrypted.size() >= 4) {
    // Held in 64 bits so that adding 4 cannot wrap: in 32 bits, FF FF FF FF plus 4 would become 3
    // and pass the bounds test.
    const std::uint64_t length = std::uint64_t{decrypted[0]} | std::uint64_t{decrypted[1]} << 8 |
                                 std::uint64_t{decrypted[2]} << 16 |
                                 std::uint64_t{decrypted[3]} << 24;
    if (length + 4 <= decrypted.size()) {
      plaintext.emplace(decrypted.begin() + 4,
                        decrypted.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    }
  }
  // The result is already a separate copy, so the frame is wiped whether or not its length was
  // valid.
  wipe_byte_vector(decrypted);
  if (!plaintext) return unexpected(CryptoError::of(CryptoError::Kind::CorruptedPadding));
  return std::move(*plaintext);
}

}  // namespace korvala
