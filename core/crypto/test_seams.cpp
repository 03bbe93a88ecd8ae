// The replaceable random source and Argon2 costs, and the deterministic generator
// that tests install for golden files.
#include "korvala/crypto/test_seams.h"

#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "korvala/crypto/locked_secret.h"
#include "random_source.h"

namespace korvala {

namespace {

// Lets tests replace the random source and two sets of Argon2id costs for the whole process; where
// nothing is installed, the OS generator and built-in costs apply. One mutex guards the three
// overrides, and setters and getters hold it just long enough to write or copy a value. The seeded
// generator is separate state with its own lock, reached through the function object that wraps
// it.
struct Seams {
  std::mutex mutex;
  std::shared_ptr<const test_seams::RandomSource> random_source;
  std::optional<Argon2idParams> new_vault_params;
  std::optional<Argon2idParams> minimum_slot_params;
};

Seams& seams() {
  static Seams instance;
  return instance;
}

// HMAC-DRBG with SHA-256 (NIST SP 800-90A), no reseeding: deterministic for a seed.
class HmacDrbg {
 public:
  // The seed is fed in as eight little-endian bytes, so the stream does not depend on the
  // machine's byte order: seed 1 gives 01 followed by seven zero bytes.
  explicit HmacDrbg(std::uint64_t seed) {
    key_.fill(0x00);
    value_.fill(0x01);
    std::array<std::uint8_t, 8> material{};
    for (std::size_t i = 0; i < material.size(); ++i) {
      material[i] = static_cast<std::uint8_t>(seed >> (8 * i));
    }
    update(material.data(), material.size());
  }
  HmacDrbg(const HmacDrbg&) = delete;
  HmacDrbg& operator=(const HmacDrbg&) = delete;
  ~HmacDrbg() {
    wipe_bytes(key_.data(), key_.size());
    wipe_bytes(value_.data(), value_.size());
  }

  bool generate(std::uint8_t* out, std::size_t count) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < count) {
      if (!mac(value_, value_.data(), value_.size())) return false;
      const std::size_t take = std::min(value_.size(), count - done);
      std::memcpy(out + done, value_.data(), take);
      done += take;
    }
    // Moving the state on after a request makes the stream depend on how requests are split: one
    // call for 40 bytes takes 32 and then 8, drops the other 24, and differs from calls for 32 and
    // 8.
    return update(nullptr, 0);
  }

 private:
  using Block = std::array<std::uint8_t, 32>;

  bool mac(Block& out, const std::uint8_t* data, std::size_t length) {
    unsigned int out_length = 0;
    // The result goes to a local block first because `out` may be the key or the input data
    // itself.
    Block result{};
    if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), data, length, result.data(),
             &out_length) == nullptr ||
        out_length != result.size()) {
      return false;
    }
    out = result;
    return true;
  }

  bool update_round(std::uint8_t separator, const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> input(value_.begin(), value_.end());
    input.push_back(separator);
    if (length > 0) input.insert(input.end(), data, data + length);
    const bool ok = mac(key_, input.data(), input.size()) && mac(value_, value_.data(), 32);
    wipe_byte_vector(input);
    return ok;
  }

  bool update(const std::uint8_t* data, std::size_t length) {
    if (!update_round(0x00, data, length)) return false;
    return length == 0 || update_round(0x01, data, length);
  }

  std::mutex mutex_;
  Block key_;
  Block value_;
};

}  // namespace

namespace crypto_detail {

bool fill_random(std::uint8_t* out, std::size_t count) {
  std::shared_ptr<const test_seams::RandomSource> source;
  {
    std::lock_guard lock(seams().mutex);
    source = seams().random_source;
  }
  // The call runs outside the lock on its own reference, so a source replaced meanwhile stays
  // alive until it returns.
  if (source) return (*source)(out, count);
  return os_random_fill(out, count);
}

}  // namespace crypto_detail

Argon2idParams new_vault_argon2id_params() {
  std::lock_guard lock(seams().mutex);
  return seams().new_vault_params.value_or(Argon2idParams{3, 131072, 4});
}

Argon2idParams minimum_slot_argon2id_params() {
  std::lock_guard lock(seams().mutex);
  return seams().minimum_slot_params.value_or(Argon2idParams{3, 131072, 1});
}

namespace test_seams {

void set_random_source(RandomSource source) {
  std::shared_ptr<const RandomSource> installed;
  // An empty function leaves the pointer null, which puts the OS generator back in use.
  if (source) installed = std::make_shared<const RandomSource>(std::move(source));
  std::lock_guard lock(seams().mutex);
  seams().random_source = std::move(installed);
}

RandomSource seeded_random_source(std::uint64_t seed) {
  // Copies of the returned function share this generator and so continue one stream.
  auto drbg = std::make_shared<HmacDrbg>(seed);
  return [drbg](std::uint8_t* out, std::size_t count) { return drbg->generate(out, count); };
}

void set_new_vault_argon2id_params(std::optional<Argon2idParams> params) {
  std::lock_guard lock(seams().mutex);
  seams().new_vault_params = params;
}

void set_minimum_slot_argon2id_params(std::optional<Argon2idParams> params) {
  std::lock_guard lock(seams().mutex);
  seams().minimum_slot_params = params;
}

// The qualified name is needed: unqualified, this function would call itself.
Argon2idParams minimum_slot_argon2id_params() { return korvala::minimum_slot_argon2id_params(); }

}  // namespace test_seams

}  // namespace korvala
