// Cost of the item commands on a 10,000-item vault: opening a hub item that 500 others
// depend on, against the bare engine reads the command cannot avoid (the listing for the
// dependency report and the item with its secret), and the offline security audit against
// a bare read of every secret part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "item_commands.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/tools/security_audit.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"
#include "preferences.h"
#include "session_state.h"

namespace korvala {
namespace {

constexpr std::string_view kPassword = "benchmark-password";
constexpr Argon2idParams kCheap{1, 8, 1};
constexpr std::size_t kItems = 10000;
constexpr std::size_t kHubs = 20;
constexpr std::size_t kBusiestHubDependants = 500;

// Items 0 to 19 are hubs. Every third item after them links to a hub: the first 500 to
// hub 0, the rest spread over the others. One item in ten shares a password.
FullVaultItem bench_item(std::size_t n, std::vector<Uuid>& hubs, std::size_t& linked) {
  FullVaultItem item;
  item.summary = new_vault_item_summary(ItemCategory::Login, "Account " + std::to_string(n));
  item.summary.subtitle = "user" + std::to_string(n) + "@example.com";
  item.summary.primaryURL = "https://site" + std::to_string(n % 997) + ".example.com/login";
  item.secret.password =
      SecretText(n % 10 == 0 ? std::string("shared-password") : "p@ss-" + std::to_string(n * 7919));
  item.secret.totpSecret = SecretText("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  LoginDetails login;
  login.username = SecretText("user" + std::to_string(n));
  item.secret.details = std::move(login);
  if (n < kHubs) {
    hubs.push_back(item.summary.id);
  } else if (n % 3 == 0) {
    const std::size_t hub = linked < kBusiestHubDependants ? 0 : 1 + linked % (kHubs - 1);
    AccountDependencyLink link;
    link.id = new_uuid_v4().value();
    link.targetItemID = hubs[hub];
    item.summary.links.push_back(link);
    ++linked;
  }
  return item;
}

struct BenchVault {
  BenchVault() {
    char name[] = "/tmp/korvala-items-bench-XXXXXX";
    folder = ::mkdtemp(name);
    test_seams::set_new_vault_argon2id_params(kCheap);
    test_seams::set_minimum_slot_argon2id_params(kCheap);
    auto created = create_vault(folder / "items.krvault", kPassword, std::nullopt, std::nullopt);
    check(created.has_value(), "benchmark vault creation failed");
    engine = std::move(created).value();
    std::vector<FullVaultItem> items;
    std::size_t linked = 0;
    for (std::size_t n = 0; n < kItems; ++n) items.push_back(bench_item(n, hubs, linked));
    check(test_seams::insert_items_in_one_transaction(*engine, items).has_value(),
          "benchmark item insert failed");
    session = std::make_unique<desktop::AppSessionState>(desktop::AppPreferences{}, engine);
  }
  ~BenchVault() {
    session.reset();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  VaultEngineHandle engine;
  std::vector<Uuid> hubs;
  std::unique_ptr<desktop::AppSessionState> session;
};

BenchVault& bench_vault() {
  static BenchVault vault;
  return vault;
}

// The reads any detail answer needs, with nothing built from them.
void bare_pair(VaultEngine& engine, const Uuid& id) {
  auto listed = list_summaries(engine, /*include_trashed=*/false);
  auto item = get_item_with_secret(engine, id);
  benchmark::DoNotOptimize(listed);
  benchmark::DoNotOptimize(item);
}

void BM_BareListSummariesAndItemWithSecret(benchmark::State& state) {
  BenchVault& vault = bench_vault();
  for (auto _ : state) bare_pair(*vault.engine, vault.hubs[0]);
}
BENCHMARK(BM_BareListSummariesAndItemWithSecret)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command's body; the loop also writes the JSON answer, the counters tell both apart.
void BM_GetFullVaultItemOnHubWith500Dependants(benchmark::State& state) {
  BenchVault& vault = bench_vault();
  const std::string id = uuid_to_upper_text(vault.hubs[0]);
  std::size_t dependants = 0;
  for (auto _ : state) {
    auto detail = desktop::get_full_vault_item(*vault.session, id, /*verify_step_up=*/false);
    if (!detail) {
      state.SkipWithError("get_full_vault_item failed");
      break;
    }
    dependants = detail->dependencyReport ? detail->dependencyReport->impactedItems.size() : 0;
    SecretText json = desktop::serialize_full_item_detail(*detail);
    benchmark::DoNotOptimize(json);
  }
  state.counters["dependants"] = static_cast<double>(dependants);

  // Both timed again here, alternately, each by its fastest of 30 runs: on a busy machine
  // the minimum is what compares like with like.
  const auto once_ms = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  double command_ms = 1e300;
  double answer_ms = 1e300;
  double bare_ms = 1e300;
  for (int run = 0; run < 30; ++run) {
    command_ms = std::min(
        command_ms, once_ms([&] {
          benchmark::DoNotOptimize(desktop::get_full_vault_item(*vault.session, id, false));
        }));
    bare_ms = std::min(bare_ms, once_ms([&] { bare_pair(*vault.engine, vault.hubs[0]); }));
    answer_ms = std::min(answer_ms, once_ms([&] {
                           auto detail = desktop::get_full_vault_item(*vault.session, id, false);
                           if (detail)
                             benchmark::DoNotOptimize(desktop::serialize_full_item_detail(*detail));
                         }));
  }
  state.counters["bare_pair_ms"] = bare_ms;
  state.counters["command_ms"] = command_ms;
  state.counters["ratio_to_bare_pair"] = command_ms / bare_ms;
  // With the JSON answer the dispatcher sends (500 summaries in the report).
  state.counters["with_json_ms"] = answer_ms;
}
BENCHMARK(BM_GetFullVaultItemOnHubWith500Dependants)->Unit(benchmark::kMillisecond)->UseRealTime();

// The audit cannot avoid opening every secret part; the rest of its work (listing, rating,
// grouping, the dependency pass) is measured against that.
void bare_secret_loop(VaultEngine& engine, const std::vector<Uuid>& ids) {
  for (const Uuid& id : ids) {
    auto secret = get_item_secret(engine, id);
    benchmark::DoNotOptimize(secret);
  }
}

std::vector<Uuid> all_item_ids(VaultEngine& engine) {
  std::vector<Uuid> ids;
  for (const VaultItemSummary& summary : list_summaries(engine, false).value()) {
    ids.push_back(summary.id);
  }
  return ids;
}

void BM_BareGetItemSecretLoop(benchmark::State& state) {
  BenchVault& vault = bench_vault();
  const std::vector<Uuid> ids = all_item_ids(*vault.engine);
  for (auto _ : state) bare_secret_loop(*vault.engine, ids);
}
BENCHMARK(BM_BareGetItemSecretLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The offline audit and its JSON answer.
void BM_OfflineSecurityAudit(benchmark::State& state) {
  BenchVault& vault = bench_vault();
  const double now = now_unix_millis();
  const auto audit = [&] {
    auto report = run_security_audit(*vault.engine, now, nullptr);
    check(report.has_value(), "benchmark audit failed");
    std::string json = serialize_security_audit_report(*report);
    benchmark::DoNotOptimize(json);
    return report->topSpofs.size();
  };
  std::size_t spofs = 0;
  for (auto _ : state) spofs = audit();
  state.counters["spofs"] = static_cast<double>(spofs);

  // Both timed again here, one after the other, so the ratio compares like with like.
  constexpr int kRuns = 5;
  const std::vector<Uuid> ids = all_item_ids(*vault.engine);
  const auto time_ms = [&](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           kRuns;
  };
  const double audit_ms = time_ms(audit);
  const double bare_ms = time_ms([&] { bare_secret_loop(*vault.engine, ids); });
  state.counters["audit_ms"] = audit_ms;
  state.counters["bare_secret_loop_ms"] = bare_ms;
  state.counters["ratio_to_bare_loop"] = audit_ms / bare_ms;
}
BENCHMARK(BM_OfflineSecurityAudit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvala
