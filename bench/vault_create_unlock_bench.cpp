// Creating and unlocking a vault at the shipped Argon2id cost, set against one bare key
// derivation at that cost (the sealing core's own measure). The counter "derivations"
// is the run's time in units of one derivation: an empty vault's unlock should stay
// within 1.2 of them when its primary slot comes first, and near 2 when it comes second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "korvala/vault/vault_engine.h"

namespace korvala {
namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kDecoy = "a different decoy phrase";

// The median of a few bare derivations, in seconds, measured once per process.
double derivation_seconds() {
  static const double seconds = [] {
    const std::vector<std::uint8_t> salt(16, 0x5A);
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto kek = argon2id_derive_kek(text_bytes(kPassword), salt, std::nullopt, Argon2idParams{});
      benchmark::DoNotOptimize(kek);
      runs.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return seconds;
}

class BenchFolder {
 public:
  BenchFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("korvala-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path vault() const { return path_ / "bench.krvault"; }

 private:
  std::filesystem::path path_;
};

void report(benchmark::State& state, double total_seconds) {
  const double per_run = total_seconds / static_cast<double>(state.iterations());
  state.counters["derivations"] = per_run / derivation_seconds();
  state.counters["derivation_ms"] = derivation_seconds() * 1000.0;
}

void BM_CreateVault(benchmark::State& state) {
  const bool with_decoy = state.range(0) != 0;
  BenchFolder folder;
  derivation_seconds();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto engine = create_vault(folder.vault(), kPassword, std::nullopt,
                               with_decoy ? std::optional<std::string_view>(kDecoy) : std::nullopt);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!engine) state.SkipWithError("creation failed");
  }
  report(state, total);
}
BENCHMARK(BM_CreateVault)
    ->ArgName("decoy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A vault whose primary slot sits at `slot`: the index is drawn at random, so vaults are
// made until one fits.
bool create_with_primary_at(const std::filesystem::path& path, std::int32_t slot) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto engine = create_vault(path, kPassword, std::nullopt, std::nullopt);
    if (!engine) return false;
    const auto unlocked =
        (*engine)->with_state([](VaultEngineState& s) { return s.unlocked_slot; });
    if (unlocked == slot) return true;
  }
  return false;
}

void BM_UnlockEmptyVault(benchmark::State& state) {
  const auto primary_slot = static_cast<std::int32_t>(state.range(0));
  BenchFolder folder;
  if (!create_with_primary_at(folder.vault(), primary_slot)) {
    state.SkipWithError("could not create the vault");
    return;
  }
  derivation_seconds();
  VaultEngineHandle engine = new_vault_engine(folder.vault());
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) state.SkipWithError("unlock failed");
    lock_vault(*engine);
  }
  report(state, total);
}
BENCHMARK(BM_UnlockEmptyVault)
    ->ArgName("primary_slot")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvala
