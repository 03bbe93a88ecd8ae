// PBKDF2-HMAC-SHA256 through OpenSSL.
#include "korvala/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <climits>
#include <vector>

namespace korvala {

Expected<LockedSecret, CryptoError> pbkdf2_hmac_sha256(ByteView password, ByteView salt,
                                                       std::uint32_t iterations,
                                                       std::size_t length) {
  const CryptoError failure = CryptoError::of(CryptoError::Kind::AeadFailure);
  // OpenSSL takes int lengths and counts.
  if (iterations == 0 || iterations > INT_MAX || length == 0 || length > INT_MAX ||
      password.size() > INT_MAX || salt.size() > INT_MAX) {
    return unexpected(failure);
  }
  std::vector<std::uint8_t> out(length, 0);
  // An empty password has no bytes to point at; OpenSSL wants a pointer all the same.
  static const char empty = 0;
  const char* password_bytes =
      password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
  static const std::uint8_t empty_salt = 0;
  const std::uint8_t* salt_bytes = salt.empty() ? &empty_salt : salt.data();
  if (PKCS5_PBKDF2_HMAC(password_bytes, static_cast<int>(password.size()), salt_bytes,
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1) {
    wipe_byte_vector(out);
    return unexpected(failure);
  }
  return locked_secret_from_vec(std::move(out));
}

}  // namespace korvala
