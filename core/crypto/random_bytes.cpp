// random_bytes: the engine's one source of randomness; all or nothing.
#include <vector>

#include "korvala/crypto/locked_secret.h"
#include "random_source.h"

namespace korvala {

Expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count) {
  if (count == 0) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> bytes(count, 0);
  if (!crypto_detail::fill_random(bytes.data(), bytes.size())) {
    return unexpected(CryptoError::of(CryptoError::Kind::Rng));
  }
  return bytes;
}

}  // namespace korvala
