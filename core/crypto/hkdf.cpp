// Per-record, per-purpose subkeys from the master key with HKDF-SHA256.
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <vector>

#include "korvala/crypto/sealing.h"
#include "primitives.h"

namespace korvala {

namespace crypto_detail {

namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// RFC 5869's limit for SHA-256: 255 blocks of 32 bytes.
constexpr std::size_t hkdf_sha256_max_output = 255 * 32;

}  // namespace

Expected<SecureBytes, CryptoError> hkdf_sha256(ByteView input_key, ByteView salt, ByteView info,
                                               std::size_t length) {
  const CryptoError failure = CryptoError::of(CryptoError::Kind::Hkdf);
  if (length == 0 || length > hkdf_sha256_max_output) return unexpected(failure);

  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return unexpected(failure);
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return unexpected(failure);

  // OpenSSL refuses an empty octet-string parameter, so an empty salt or info is left
  // out; RFC 5869 makes a missing salt HashLen zero bytes, which is what HMAC's zero
  // padding of an empty key gives as well.
  char digest_name[] = "SHA256";
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input_key.data()), input_key.size()),
  };
  if (!salt.empty()) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()));
  }
  if (!info.empty()) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  SecureBytes out(length, 0);
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) {
    wipe_byte_vector(out);
    return unexpected(failure);
  }
  return out;
}

}  // namespace crypto_detail

Expected<LockedSecret, CryptoError> derive_subkey(ByteView master_key, ByteView purpose_label,
                                                  ByteView context) {
  std::vector<std::uint8_t> info;
  info.reserve(labels::hkdf_info_prefix.size() + purpose_label.size() + 1 + context.size());
  const ByteView prefix = label_bytes(labels::hkdf_info_prefix);
  info.insert(info.end(), prefix.begin(), prefix.end());
  info.insert(info.end(), purpose_label.begin(), purpose_label.end());
  // The separator keeps "label" and "label" + 0x00 + context apart; an empty context
  // adds nothing at all.
  if (!context.empty()) {
    info.push_back(0x00);
    info.insert(info.end(), context.begin(), context.end());
  }
  const std::array<std::uint8_t, 32> zero_salt{};
  KORVALA_TRY(output, crypto_detail::hkdf_sha256(
                          master_key, ByteView(zero_salt.data(), zero_salt.size()), info, 32));
  return locked_secret_from_vec(std::move(output));
}

}  // namespace korvala
