// Cost of the vault tools on a 10,000-item vault: the merge of a synced copy against the
// bare reads it cannot avoid (with 1,000 winners, plus their bare saves), the JSON backup
// body against a bare list-and-read pass, and the handover PIN's cost to an attacker.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "korvala/crypto/pbkdf2.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/tools/backup_export.h"
#include "korvala/tools/handover_card.h"
#include "korvala/tools/synced_merge.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

namespace korvala {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassword = "benchmark-password";
constexpr Argon2idParams kCheap{1, 8, 1};
constexpr std::size_t kItems = 10000;
constexpr std::size_t kWinners = 1000;

FullVaultItem bench_item(std::size_t n) {
  FullVaultItem item;
  item.summary = new_vault_item_summary(ItemCategory::Login, "Account " + std::to_string(n));
  item.summary.primaryURL = "https://site" + std::to_string(n % 997) + ".example.com/login";
  item.secret.password = SecretText("p@ss-" + std::to_string(n * 7919));
  item.secret.notes = SecretText("notes of account " + std::to_string(n));
  LoginDetails login;
  login.username = SecretText("user" + std::to_string(n));
  item.secret.details = std::move(login);
  return item;
}

double once_ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The vault, an unchanged copy, a copy where 1,000 items are newer, and the pristine
// vault to put back after a merge that saved.
struct BenchFiles {
  BenchFiles() {
    char name[] = "/tmp/korvala-tools-bench-XXXXXX";
    folder = ::mkdtemp(name);
    test_seams::set_new_vault_argon2id_params(kCheap);
    test_seams::set_minimum_slot_argon2id_params(kCheap);
    local_path = folder / "local.krvault";
    auto created = create_vault(local_path, kPassword, std::nullopt, std::nullopt);
    check(created.has_value(), "benchmark vault creation failed");
    local = std::move(created).value();
    std::vector<FullVaultItem> items;
    for (std::size_t n = 0; n < kItems; ++n) items.push_back(bench_item(n));
    check(test_seams::insert_items_in_one_transaction(*local, items).has_value(),
          "benchmark item insert failed");
    lock_vault(*local);
    pristine = folder / "pristine.krvault";
    same_copy = folder / "same.krvault";
    newer_copy = folder / "newer.krvault";
    fs::copy_file(local_path, pristine);
    fs::copy_file(local_path, same_copy);
    fs::copy_file(local_path, newer_copy);

    VaultEngineHandle newer = new_vault_engine(newer_copy);
    check(unlock_with_password(*newer, kPassword, std::nullopt).has_value(), "unlock failed");
    std::vector<FullVaultItem> edits;
    for (std::size_t n = 0; n < kWinners; ++n) {
      edits.push_back(
          get_item_with_secret(*newer, items[n * (kItems / kWinners)].summary.id).value());
      edits.back().secret.password = SecretText("changed elsewhere " + std::to_string(n));
    }
    check(save_vault_items(*newer, std::move(edits)).has_value(), "benchmark edits failed");
    lock_vault(*newer);
    reset_local();
  }
  ~BenchFiles() {
    local.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Back to the vault as built, unlocked.
  void reset_local() {
    lock_vault(*local);
    fs::copy_file(pristine, local_path, fs::copy_options::overwrite_existing);
    check(unlock_with_password(*local, kPassword, std::nullopt).has_value(), "unlock failed");
  }

  fs::path folder, local_path, pristine, same_copy, newer_copy;
  VaultEngineHandle local;
};

BenchFiles& bench_files() {
  static BenchFiles files;
  return files;
}

// The reads a merge cannot avoid: every incoming secret and every local item.
void bare_reads(VaultEngine& local, VaultEngine& other, const std::vector<Uuid>& ids) {
  for (const Uuid& id : ids) {
    benchmark::DoNotOptimize(get_item_secret(other, id));
    benchmark::DoNotOptimize(get_item_with_secret(local, id));
  }
}

std::vector<Uuid> listed_ids(VaultEngine& engine) {
  std::vector<Uuid> ids;
  for (const VaultItemSummary& summary : list_summaries(engine, true).value()) {
    ids.push_back(summary.id);
  }
  return ids;
}

// Merge and bare loop alternately, each by its fastest of a few runs.
void BM_MergeWhereNothingWins(benchmark::State& state) {
  BenchFiles& files = bench_files();
  VaultEngineHandle other = new_read_only_vault_engine(files.same_copy);
  check(reopen_with_master_key(*other, copy_master_key(*files.local).value().bytes()).has_value(),
        "copy open failed");
  const std::vector<Uuid> ids = listed_ids(*other);
  double merge_ms = 1e300;
  double bare_ms = 1e300;
  for (auto _ : state) {
    merge_ms = std::min(merge_ms, once_ms([&] {
                          auto merged = merge_synced_vault(*files.local, files.same_copy);
                          check(merged.has_value() && *merged == 0, "benchmark merge failed");
                        }));
    bare_ms = std::min(bare_ms, once_ms([&] { bare_reads(*files.local, *other, ids); }));
  }
  state.counters["merge_ms"] = merge_ms;
  state.counters["bare_reads_ms"] = bare_ms;
  state.counters["ratio_to_bare"] = merge_ms / bare_ms;
}
BENCHMARK(BM_MergeWhereNothingWins)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeWhere1000Win(benchmark::State& state) {
  BenchFiles& files = bench_files();
  VaultEngineHandle other = new_read_only_vault_engine(files.newer_copy);
  check(reopen_with_master_key(*other, copy_master_key(*files.local).value().bytes()).has_value(),
        "copy open failed");
  const std::vector<Uuid> ids = listed_ids(*other);
  std::vector<FullVaultItem> winners;
  for (const Uuid& id : ids) {
    FullVaultItem item = get_item_with_secret(*other, id).value();
    if (item.summary.revision > 1) winners.push_back(std::move(item));
  }
  check(winners.size() == kWinners, "benchmark copy has the wrong winners");
  double merge_ms = 1e300;
  double bare_ms = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    files.reset_local();
    state.ResumeTiming();
    merge_ms =
        std::min(merge_ms, once_ms([&] {
                   auto merged = merge_synced_vault(*files.local, files.newer_copy);
                   check(merged.has_value() && *merged == kWinners, "benchmark merge failed");
                 }));
    state.PauseTiming();
    files.reset_local();
    state.ResumeTiming();
    bare_ms = std::min(
        bare_ms, once_ms([&] {
          bare_reads(*files.local, *other, ids);
          for (const FullVaultItem& item : winners) {
            FullVaultItem copy = item;
            check(save_vault_item(*files.local, std::move(copy.summary), std::move(copy.secret))
                      .has_value(),
                  "benchmark save failed");
          }
        }));
  }
  files.reset_local();
  state.counters["merge_ms"] = merge_ms;
  state.counters["bare_reads_and_saves_ms"] = bare_ms;
  state.counters["ratio_to_bare"] = merge_ms / bare_ms;
}
BENCHMARK(BM_MergeWhere1000Win)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The backup body: the items loaded and the indented JSON built in a wiping buffer.
void BM_JsonBackupBody(benchmark::State& state) {
  BenchFiles& files = bench_files();
  VaultEngine& engine = *files.local;
  const auto load = [&] {
    std::vector<FullVaultItem> items;
    for (const VaultItemSummary& summary : list_summaries(engine, false).value()) {
      auto item = get_item_with_secret(engine, summary.id);
      if (item) items.push_back(std::move(item).value());
    }
    return items;
  };
  double body_ms = 1e300;
  double bare_ms = 1e300;
  for (auto _ : state) {
    body_ms = std::min(body_ms, once_ms([&] {
                         SecretText text = vault_backup_text("json", load());
                         benchmark::DoNotOptimize(text.data());
                       }));
    bare_ms = std::min(bare_ms, once_ms([&] { benchmark::DoNotOptimize(load()); }));
  }
  state.counters["body_ms"] = body_ms;
  state.counters["bare_list_and_get_ms"] = bare_ms;
  state.counters["ratio_to_bare"] = body_ms / bare_ms;
}
BENCHMARK(BM_JsonBackupBody)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// What guessing a handover PIN costs: 250,000-round derivations on every core, and the
// time to try all one million six-digit PINs at that rate.
void BM_HandoverPinDerivationsOnAllCores(benchmark::State& state) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr int kPerThread = 4;
  const std::vector<std::uint8_t> salt(16, 7);
  double rate = 0;
  for (auto _ : state) {
    std::atomic<int> done{0};
    const double ms = once_ms([&] {
      std::vector<std::thread> workers;
      for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          for (int i = 0; i < kPerThread; ++i) {
            const std::string pin = std::to_string(100000 + t * kPerThread + i);
            auto key = pbkdf2_hmac_sha256(text_bytes(pin), salt, handover_pbkdf2_iterations, 32);
            if (key) done.fetch_add(1);
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
    });
    rate = done.load() / (ms / 1000.0);
  }
  state.counters["threads"] = threads;
  state.counters["derivations_per_s"] = rate;
  state.counters["all_6_digit_pins_hours"] = 1e6 / rate / 3600.0;
  std::printf("handover PIN: %.1f derivations/s on %u threads; every 6-digit PIN in %.2f h\n", rate,
              threads, 1e6 / rate / 3600.0);
}
BENCHMARK(BM_HandoverPinDerivationsOnAllCores)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvala
