// Cost of the vault engine on large vaults: unlocking (the record load beyond the key
// derivation), listing, one save, and 32 MiB attachments; also file bytes per item and
// the resident memory of a loaded partition.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

#if KORVALA_BENCH_LIST_COMMAND
#include "item_list_command.h"
#include "preferences.h"
#include "session_state.h"
#endif

namespace korvala {
namespace {

// Times vault operations against real files in a temporary folder. vault_with builds a file for a
// given size and cost on first request and then hands out the same path, so the benchmarks share
// vaults; each opens its own engine on the file and unlocks it with this password. Runs that
// change a shared vault therefore affect those that come after them: the attachment runs remove
// what they stored, while the save run leaves its items behind. Most vaults use a very low
// derivation cost so that record handling dominates the time.
constexpr std::string_view kPassword = "benchmark-password";
constexpr Argon2idParams kCheap{1, 8, 1};

// Resident set size of this process in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0;
  long pages_resident = 0;
  // The file counts in pages: 25,600 resident pages of 4,096 bytes are 100 MiB. If it cannot be
  // read, the zeros above stay and the result is 0.
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// A login item whose two sealed parts each stay within one 1,020-byte block.
FullVaultItem bench_item(std::size_t n) {
  FullVaultItem item;
  item.summary = new_vault_item_summary(ItemCategory::Login, "Account " + std::to_string(n));
  item.summary.subtitle = "user" + std::to_string(n) + "@example.com";
  // Site numbers wrap at 997, so larger vaults hold several accounts for one site: items 0 and 997
  // share an address.
  item.summary.primaryURL = "https://site" + std::to_string(n % 997) + ".example.com/login";
  item.summary.tags = {"bench", "work"};
  item.summary.isFavorite = n % 10 == 0;
  item.secret.password = SecretText("p@ssw0rd-" + std::to_string(n * 7919));
  item.secret.notes = SecretText("Notes for account " + std::to_string(n));
  LoginDetails login;
  login.username = SecretText("user" + std::to_string(n));
  item.secret.details = std::move(login);
  return item;
}

// Owns a new folder under /tmp and deletes it with its contents. mkdtemp fills in the X characters
// in place, which is why the name is a writable array. Removal uses the error_code form so that a
// file system error does not throw out of the destructor.
struct BenchFolder {
  BenchFolder() {
    char name[] = "/tmp/korvala-vault-bench-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};
BenchFolder& bench_folder() {
  // Created on first use and destroyed at normal process exit, so the vault files outlast the
  // single benchmark that asked for them.
  static BenchFolder folder;
  return folder;
}

// One vault per size (and cost), built once and reused by every benchmark that asks.
const std::filesystem::path& vault_with(std::size_t items, bool default_cost = false) {
  static std::map<std::pair<std::size_t, bool>, std::filesystem::path> built;
  auto found = built.find({items, default_cost});
  if (found != built.end()) return found->second;
  // The override has to be in place before create_vault runs. It is cleared again before
  // returning, so it does not carry over to vaults created elsewhere.
  test_seams::set_new_vault_argon2id_params(default_cost ? std::nullopt
                                                         : std::optional<Argon2idParams>(kCheap));
  // Unlike the override above, this one is not reset, so it still applies when the benchmarks
  // later unlock the cheap vaults.
  test_seams::set_minimum_slot_argon2id_params(kCheap);
  // The cost is part of the name as well as the map key; otherwise the cheap and the default vault
  // of 1,000 items would share one file.
  const auto path = bench_folder().path / ("vault-" + std::to_string(items) +
                                           (default_cost ? "-default" : "") + ".krvault");
  auto engine = create_vault(path, kPassword, std::nullopt, std::nullopt);
  check(engine.has_value(), "benchmark vault creation failed");
  // Limits how many items are held in memory for one transaction: 100,000 items go in as ten
  // batches, and 1,000 as a single short one.
  constexpr std::size_t kBatch = 10000;
  for (std::size_t start = 0; start < items; start += kBatch) {
    std::vector<FullVaultItem> batch;
    for (std::size_t n = start; n < std::min(items, start + kBatch); ++n)
      batch.push_back(bench_item(n));
    check(test_seams::insert_items_in_one_transaction(**engine, batch).has_value(),
          "benchmark item insert failed");
  }
  lock_vault(**engine);
  test_seams::set_new_vault_argon2id_params(std::nullopt);
  // The reference stays valid as more vaults are added, because std::map does not move its
  // entries.
  return built.emplace(std::make_pair(items, default_cost), path).first->second;
}

void report_file_size(benchmark::State& state, const std::filesystem::path& path,
                      std::size_t items) {
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  state.counters["file_MB"] = bytes / 1e6;
  // The whole file is divided by the item count, so fixed overhead weighs more in small vaults. An
  // empty vault has no such figure, which also avoids a division by zero.
  if (items > 0) state.counters["file_bytes_per_item"] = bytes / static_cast<double>(items);
}

void BM_Unlock(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  const auto& path = vault_with(items);
  // Taken after the vault file exists and before the engine does, so growth covers the engine and
  // what it loads, not the memory needed to build the file.
  const double rss_before = resident_mib();
  auto engine = new_vault_engine(path);
  for (auto _ : state) {
    auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
    // Comparing the count makes an incomplete load fail instead of passing as a fast unlock. The
    // engine is not locked between iterations, so from the second one on it is already unlocked.
    if (!outcome || outcome->item_count != items) state.SkipWithError("unlock failed");
  }
  state.counters["rss_MiB_after"] = resident_mib();
  state.counters["rss_MiB_growth"] = resident_mib() - rss_before;
  report_file_size(state, path, items);
}
BENCHMARK(BM_Unlock)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_UnlockAtDefaultArgon2Cost(benchmark::State& state) {
  // Passing true selects the vault made without the cheap override, so this time includes a
  // derivation at the shipped cost.
  const auto& path = vault_with(1000, true);
  auto engine = new_vault_engine(path);
  for (auto _ : state) {
    auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
    if (!outcome) state.SkipWithError("unlock failed");
  }
}
BENCHMARK(BM_UnlockAtDefaultArgon2Cost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ListSummaries(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  auto engine = new_vault_engine(vault_with(items));
  // Skipping before the loop makes the library run it zero times, so the list call is not timed on
  // a locked engine.
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  for (auto _ : state) {
    auto listed = list_summaries(*engine, false);
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListSummaries)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Beside the listings: a copy of every cached summary, in the cache's order.
void BM_BareSummaryCopy(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  auto engine = new_vault_engine(vault_with(items));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  for (auto _ : state) {
    std::vector<VaultItemSummary> copy;
    engine->with_state([&](VaultEngineState& engine_state) {
      copy.reserve(engine_state.summaries.size());
      for (const auto& entry : engine_state.summaries) copy.push_back(entry.second);
    });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BareSummaryCopy)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if KORVALA_BENCH_LIST_COMMAND
// The listing and its JSON form as two steps, the rows copied between them: every item of
// "all", most recent first.
void BM_ListCommandBody(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  auto engine = new_vault_engine(vault_with(items));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  desktop::AppSessionState session(desktop::AppPreferences{}, engine);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto listed = desktop::list_vault_items(session, "all", "", "recent");
    if (!listed) state.SkipWithError("list failed");
    const std::string text = desktop::serialize_item_list_response(*listed);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListCommandBody)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The command as it runs: the rows written from the cache without copying them first.
void BM_ListCommandJson(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  auto engine = new_vault_engine(vault_with(items));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  desktop::AppSessionState session(desktop::AppPreferences{}, engine);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = desktop::list_vault_items_json(session, "all", "", "recent");
    if (!text) state.SkipWithError("list failed");
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListCommandJson)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

void BM_SaveVaultItemAt10k(benchmark::State& state) {
  auto engine = new_vault_engine(vault_with(10000));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  // Numbers start far above the 0 to 9,999 already stored, so the new titles and user names differ
  // from existing ones. The saves go into the shared 10,000-item file, and BM_Unlock demands an
  // exact count, so this benchmark has to stay registered after it.
  std::size_t n = 1'000'000;
  for (auto _ : state) {
    FullVaultItem item = bench_item(n++);
    auto saved = save_vault_item(*engine, std::move(item.summary), std::move(item.secret));
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveVaultItemAt10k)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kLargeAttachment = 32 * 1024 * 1024;

void BM_PutAttachment32MiB(benchmark::State& state) {
  auto engine = new_vault_engine(vault_with(1000));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  // Trashed items or not, the 1,000-item vault supplies a first entry. The id is copied out before
  // the temporary list is destroyed.
  const Uuid item = list_summaries(*engine, true)->front().id;
  const std::vector<std::uint8_t> content(kLargeAttachment, 0x5a);
  for (auto _ : state) {
    auto meta = put_attachment(*engine, item, "large.bin", "application/octet-stream", content);
    if (!meta) state.SkipWithError("put failed");
    // Removal runs with the clock stopped: it is not what is measured, yet without it the file
    // would gain another 32 MiB per iteration.
    state.PauseTiming();
    if (meta) (void)remove_attachment(*engine, item, meta->id);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeAttachment));
}
BENCHMARK(BM_PutAttachment32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadAttachment32MiB(benchmark::State& state) {
  auto engine = new_vault_engine(vault_with(1000));
  if (!unlock_with_password(*engine, kPassword, std::nullopt)) state.SkipWithError("unlock failed");
  const Uuid item = list_summaries(*engine, true)->front().id;
  const std::vector<std::uint8_t> content(kLargeAttachment, 0x5a);
  // Stored once before the loop and removed after it, so the loop times reading alone and the
  // shared vault does not keep the attachment.
  auto meta = put_attachment(*engine, item, "large.bin", "application/octet-stream", content);
  if (!meta) state.SkipWithError("put failed");
  for (auto _ : state) {
    auto read = read_attachment(*engine, item, meta->id);
    if (!read || read->size() != kLargeAttachment) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeAttachment));
  (void)remove_attachment(*engine, item, meta->id);
}
BENCHMARK(BM_ReadAttachment32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace korvala
