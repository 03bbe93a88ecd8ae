// Cost of the smart import: 10,000 generated CSV rows into an empty vault with the
// writes, the same file again (every row a duplicate), beside the bare one-transaction
// insert of as many items and single saves one fsync'd commit each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/smart_import/smart_import.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

namespace korvala {
namespace {

constexpr std::size_t kRows = 10'000;
constexpr Argon2idParams kCheap{1, 8, 1};

// Mostly logins; every 50th row a database, every 97th a server, every 200th repeats an
// earlier row and every 150th gives an earlier account a new password.
std::string generated_csv() {
  std::string csv = "name,url,username,password,note\n";
  for (std::size_t n = 0; n < kRows; ++n) {
    const std::string i = std::to_string(n);
    if (n % 200 == 199) {
      // Repeats row 1 in name, URL, user name and password; only the note is empty, where row 1
      // has "note 1".
      csv += "Account 1,https://site1.example.com/login,user1@example.com,pw-1,\n";
    } else if (n % 150 == 149) {
      // Matches row 2 except for the password and note. The row number is part of the password, so
      // each of these rows brings a different one.
      csv += "Account 2,https://site2.example.com/login,user2@example.com,changed-" + i + ",\n";
    } else if (n % 50 == 49) {
      // The URL field is left empty, so only the name and the credentials can show what kind of
      // item this is.
      csv += "Prod MySQL " + i + ",,root" + i + ",db-" + i + ",\n";
    } else if (n % 97 == 96) {
      // The modulo keeps this part of the host within 0 to 249, a valid range for an address byte.
      csv += "VPS " + i + ",ssh://10.0." + std::to_string(n % 250) + ".1,root,ssh-" + i + ",\n";
    } else {
      csv += "Account " + i + ",https://site" + i + ".example.com/login,user" + i +
             "@example.com,pw-" + i + ",note " + i + "\n";
    }
  }
  return csv;
}

// Owns the folder for the vault files of one benchmark function. Engines are declared after it in
// those functions, so they are released before the destructor deletes their files.
struct BenchVault {
  BenchVault() {
    test_seams::set_new_vault_argon2id_params(kCheap);
    test_seams::set_minimum_slot_argon2id_params(kCheap);
    folder = std::filesystem::temp_directory_path() / "korvala-smart-import-bench";
    // The folder name is fixed, so files left by a run that ended early are cleared before new
    // vaults are created under the same names.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~BenchVault() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Creates an empty vault under the given name, or returns null if that fails. Callers that need
  // several pass a different name each time.
  VaultEngineHandle fresh(const std::string& name) {
    auto engine = create_vault(folder / name, "bench-password", std::nullopt, std::nullopt);
    return engine ? *engine : nullptr;
  }
  std::filesystem::path folder;
};

void BM_SmartImportTenThousandRowsIntoAnEmptyVault(benchmark::State& state) {
  BenchVault vault;
  const std::string csv = generated_csv();
  int round = 0;
  for (auto _ : state) {
    // Creating the vault derives a key and writes files, which isn't part of the import, so the
    // clock stands still for it. The round number gives every iteration an empty vault of its own.
    state.PauseTiming();
    auto engine = vault.fresh("first-" + std::to_string(round++) + ".krvault");
    state.ResumeTiming();
    auto first = smart_import_into_vault(text_bytes(csv), *engine, false);
    if (!first) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(first);
  }
  state.counters["rows"] = kRows;
}
// A fixed count of two keeps the library from repeating this long run while it looks for a
// suitable number of iterations.
BENCHMARK(BM_SmartImportTenThousandRowsIntoAnEmptyVault)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_SmartImportSameFileAgainAllSkipped(benchmark::State& state) {
  BenchVault vault;
  const std::string csv = generated_csv();
  auto engine = vault.fresh("again.krvault");
  // Fills the vault before timing starts. If this fails, the skip keeps the timed loop from
  // running at all.
  if (!smart_import_into_vault(text_bytes(csv), *engine, false)) state.SkipWithError("import");
  for (auto _ : state) {
    auto again = smart_import_into_vault(text_bytes(csv), *engine, false);
    // A single new item would mean that a row wasn't recognised as known, and the time would then
    // include inserts. Each pass leaves the vault ready for the next one only while this count
    // stays zero.
    if (!again || again->insertedNewCount != 0) state.SkipWithError("second run inserted");
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_SmartImportSameFileAgainAllSkipped)->Unit(benchmark::kMillisecond)->Iterations(2);

// The floor for the import: the same number of items with no parsing, classifying or duplicate
// search. The items are built while the clock is paused, so the insert is what gets timed. They
// hold just a title and a password, less than most imported rows.
void BM_BareInsertInOneTransaction(benchmark::State& state) {
  BenchVault vault;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = vault.fresh("bare-" + std::to_string(round++) + ".krvault");
    std::vector<FullVaultItem> items;
    items.reserve(kRows);
    for (std::size_t n = 0; n < kRows; ++n) {
      FullVaultItem item;
      item.summary = new_vault_item_summary(ItemCategory::Login, "Account " + std::to_string(n));
      item.secret.password = SecretText("pw-" + std::to_string(n));
      items.push_back(std::move(item));
    }
    state.ResumeTiming();
    if (!test_seams::insert_items_in_one_transaction(*engine, items)) state.SkipWithError("insert");
  }
}
BENCHMARK(BM_BareInsertInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(2);

// A tenth of the rows saved one commit at a time: what a save-per-row import would cost.
void BM_SingleSavesTenthOfTheRows(benchmark::State& state) {
  BenchVault vault;
  auto engine = vault.fresh("single.krvault");
  for (auto _ : state) {
    // Saves 1,000 items, so multiply the time by ten before comparing it with the 10,000-row
    // benchmarks.
    for (std::size_t n = 0; n < kRows / 10; ++n) {
      auto item = new_vault_item_summary(ItemCategory::Login, "Single " + std::to_string(n));
      VaultItemSecret secret;
      secret.password = SecretText("pw");
      if (!save_vault_item(*engine, item, secret)) state.SkipWithError("save");
    }
  }
  state.counters["saves"] = kRows / 10;
}
// One iteration only: the vault is created once outside the loop, so a second pass would write
// into a vault already holding the first 1,000 items.
BENCHMARK(BM_SingleSavesTenthOfTheRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvala
