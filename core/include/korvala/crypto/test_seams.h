// Replaceable pieces for tests and benchmarks: the random source and the Argon2 cost.
// Shipped code never calls these; each setter returns the program to its default
// when given an empty value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "korvala/crypto/sealing.h"

namespace korvala::test_seams {

// Fills the buffer and returns true, or returns false to report a failed source.
using RandomSource = std::function<bool(std::uint8_t* out, std::size_t count)>;
void set_random_source(RandomSource source);

// A deterministic source (a keyed DRBG over a 64-bit seed), for golden files.
RandomSource seeded_random_source(std::uint64_t seed);

// Cost of new vaults (default 3 / 131072 / 4).
void set_new_vault_argon2id_params(std::optional<Argon2idParams> params);

// The least cost a vault's slots may be written with (default 3 / 131072 / 1).
void set_minimum_slot_argon2id_params(std::optional<Argon2idParams> params);
Argon2idParams minimum_slot_argon2id_params();

}  // namespace korvala::test_seams
