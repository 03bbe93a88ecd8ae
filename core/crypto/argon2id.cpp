// Argon2id key-encryption keys from the master password and an optional keyfile, with
// the cost bounded before anything is allocated, since it is read from the vault file.
#include <argon2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "korvala/crypto/sealing.h"
#include "primitives.h"
#include "system_memory.h"

namespace korvala {

namespace crypto_detail {

namespace {

CryptoError argon2_error(int code) { return CryptoError::argon2(argon2_error_message(code)); }

bool fits_u32(ByteView bytes) { return bytes.size() <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

Expected<SecureBytes, CryptoError> argon2id_hash(const Argon2idInputs& inputs) {
  // libargon2 takes 32-bit lengths; a longer input must not be silently cut short.
  if (!fits_u32(inputs.password)) return unexpected(argon2_error(ARGON2_PWD_TOO_LONG));
  if (!fits_u32(inputs.salt)) return unexpected(argon2_error(ARGON2_SALT_TOO_LONG));
  if (!fits_u32(inputs.secret)) return unexpected(argon2_error(ARGON2_SECRET_TOO_LONG));
  if (!fits_u32(inputs.associated_data)) return unexpected(argon2_error(ARGON2_AD_TOO_LONG));
  if (inputs.tag_length < ARGON2_MIN_OUTLEN)
    return unexpected(argon2_error(ARGON2_OUTPUT_TOO_SHORT));
  if (inputs.tag_length > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(argon2_error(ARGON2_OUTPUT_TOO_LONG));
  }

  SecureBytes out(inputs.tag_length, 0);
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 never writes through these unless the clear-password/secret flags are set.
  context.pwd = const_cast<std::uint8_t*>(inputs.password.data());
  context.pwdlen = static_cast<std::uint32_t>(inputs.password.size());
  context.salt = const_cast<std::uint8_t*>(inputs.salt.data());
  context.saltlen = static_cast<std::uint32_t>(inputs.salt.size());
  context.secret = const_cast<std::uint8_t*>(inputs.secret.data());
  context.secretlen = static_cast<std::uint32_t>(inputs.secret.size());
  context.ad = const_cast<std::uint8_t*>(inputs.associated_data.data());
  context.adlen = static_cast<std::uint32_t>(inputs.associated_data.size());
  context.t_cost = inputs.passes;
  context.m_cost = inputs.memory_kib;
  context.lanes = inputs.lanes;
  context.threads = inputs.lanes;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = nullptr;  // malloc: a refused allocation is an error, not a crash
  context.free_cbk = nullptr;
  context.flags = ARGON2_DEFAULT_FLAGS;  // the library zeroes its working memory before freeing

  const int result = argon2_ctx(&context, Argon2_id);
  if (result != ARGON2_OK) {
    wipe_byte_vector(out);
    return unexpected(argon2_error(result));
  }
  return out;
}

std::uint64_t argon2_memory_ceiling_kib(std::uint64_t physical_memory_bytes,
                                        std::optional<std::uint64_t> cgroup_limit_bytes) {
  constexpr std::uint64_t floor_kib = 131072;
  constexpr std::uint64_t cap_kib = std::uint64_t{4} * 1024 * 1024;
  std::uint64_t available = physical_memory_bytes;
  if (cgroup_limit_bytes && (available == 0 || *cgroup_limit_bytes < available)) {
    available = *cgroup_limit_bytes;
  }
  const std::uint64_t half_kib = available / 2 / 1024;
  return std::max(floor_kib, std::min(cap_kib, half_kib));
}

}  // namespace crypto_detail

namespace {

// The bounds of the Argon2id definition, in the order they are reported.
std::optional<CryptoError> check_definition_bounds(const Argon2idParams& params) {
  const std::uint64_t memory = params.memoryKiB;
  if (memory < 8 || memory < std::uint64_t{8} * params.lanes) {
    return CryptoError::argon2(argon2_error_message(ARGON2_MEMORY_TOO_LITTLE));
  }
  if (params.iterations == 0) {
    return CryptoError::argon2(argon2_error_message(ARGON2_TIME_TOO_SMALL));
  }
  if (params.lanes == 0) return CryptoError::argon2(argon2_error_message(ARGON2_LANES_TOO_FEW));
  if (params.lanes >= (std::uint32_t{1} << 24)) {
    return CryptoError::argon2(argon2_error_message(ARGON2_LANES_TOO_MANY));
  }
  return std::nullopt;
}

// The cost comes from the vault file: a hostile file must not make us allocate or
// compute without bound.
std::optional<CryptoError> check_cost_ceiling(const Argon2idParams& params) {
  const std::uint64_t ceiling = crypto_detail::argon2_memory_ceiling_kib(
      crypto_detail::physical_memory_bytes(), crypto_detail::cgroup_memory_limit_bytes());
  if (params.memoryKiB > ceiling) {
    return CryptoError::argon2(std::string(argon2_error_message(ARGON2_MEMORY_TOO_MUCH)) +
                               " (at most " + std::to_string(ceiling) + " KiB here)");
  }
  if (params.iterations > crypto_detail::argon2_max_passes) {
    return CryptoError::argon2(std::string(argon2_error_message(ARGON2_TIME_TOO_LARGE)) +
                               " (at most " + std::to_string(crypto_detail::argon2_max_passes) +
                               " passes)");
  }
  return std::nullopt;
}

}  // namespace

Expected<LockedSecret, CryptoError> argon2id_derive_kek(ByteView password, ByteView salt,
                                                        std::optional<ByteView> keyfile,
                                                        const Argon2idParams& params) {
  if (auto error = check_definition_bounds(params)) return unexpected(std::move(*error));
  if (auto error = check_cost_ceiling(params)) return unexpected(std::move(*error));

  // An empty keyfile counts as none; otherwise only its digest enters, as the secret K.
  std::array<std::uint8_t, 32> digest{};
  ByteView secret;
  if (keyfile && !keyfile->empty()) {
    unsigned int digest_length = 0;
    if (EVP_Digest(keyfile->data(), keyfile->size(), digest.data(), &digest_length, EVP_sha256(),
                   nullptr) != 1 ||
        digest_length != digest.size()) {
      wipe_bytes(digest.data(), digest.size());
      return unexpected(CryptoError::argon2("SHA-256 of the keyfile failed"));
    }
    secret = ByteView(digest.data(), digest.size());
  }

  auto output = crypto_detail::argon2id_hash(crypto_detail::Argon2idInputs{
      password, salt, secret, ByteView{}, params.iterations, params.memoryKiB, params.lanes, 32});
  wipe_bytes(digest.data(), digest.size());
  if (!output) return unexpected(std::move(output).error());
  return locked_secret_from_vec(std::move(output).value());
}

}  // namespace korvala
