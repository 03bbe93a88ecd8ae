// Cost of the sealing core: one key derivation at the shipped Argon2id cost, and
// AES-256-GCM seal and open throughput on 1 KiB and 64 KiB values.
#include <benchmark/benchmark.h>

#include <vector>

#include "korvala/crypto/sealing.h"

namespace korvala {
namespace {

// Times the sealing core: a loop body does one key derivation, one seal or one open on inputs
// built before the loop, which keeps that setup out of the result. Seal and open share one key and
// one block of associated data, and take their value size from the registered argument. The open
// run seals its own input first, since decryption needs a matching nonce and ciphertext.
void BM_Argon2idDeriveKekAtDefaults(benchmark::State& state) {
  const std::vector<std::uint8_t> password = {'c', 'o', 'r', 'r', 'e', 'c', 't',
                                              ' ', 'h', 'o', 'r', 's', 'e'};
  const std::vector<std::uint8_t> salt(32, 0x5A);
  const Argon2idParams defaults{3, 131072, 4};
  for (auto _ : state) {
    auto kek = argon2id_derive_kek(password, salt, std::nullopt, defaults);
    if (!kek) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(kek);
  }
}
// Wall-clock time also covers work done on other threads, which the CPU time of the calling thread
// would miss.
BENCHMARK(BM_Argon2idDeriveKekAtDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::uint8_t> bench_key(32, 0x42);
const std::vector<std::uint8_t> bench_aad(63, 0x17);

void BM_AesGcmSeal(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    auto sealed = aes_gcm_seal(plaintext, bench_key, bench_aad, false, 1);
    if (!sealed) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed);
  }
  // Counts plaintext bytes, so 1,000 iterations at 1,024 report 1,024,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(1024)->Arg(64 * 1024);

void BM_AesGcmOpen(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0xA5);
  auto sealed = aes_gcm_seal(plaintext, bench_key, bench_aad, false, 1);
  // The loop dereferences sealed, so a failed seal has to leave before it.
  if (!sealed) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    auto opened = aes_gcm_open(sealed->nonce, sealed->ciphertext, bench_key, bench_aad, false);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmOpen)->Arg(1024)->Arg(64 * 1024);

}  // namespace
}  // namespace korvala
