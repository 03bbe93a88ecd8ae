// One-click login costs. On an unlocked 10,000-item vault: the Login Assist poll for a TOTP
// item through the dispatcher, against the bare reads it cannot avoid (the item with its
// secret, the login action and the current code). And a web one-click to a fake browser
// (/bin/true as the detected browser), call to answer, in a process whose heap holds 1 GiB
// of touched pages as the web engine's does, beside a bare posix_spawn of the same program;
// the children are reaped outside the timing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assist_commands.h"
#include "dispatcher.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/platform/browsers.h"
#include "korvala/tools/smart_login.h"
#include "korvala/tools/totp.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"
#include "session_state.h"
#include "test_support.h"

namespace korvala {
namespace {

constexpr std::string_view kPassword = "benchmark-password";
constexpr Argon2idParams kCheap{1, 8, 1};
constexpr std::size_t kItems = 10000;

// Ends the process on a failed step, since figures taken from a half-built vault or an unanswered
// poll would mean nothing. The text goes to stderr, apart from the benchmark results.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
  }
}

// Every item carries a password, a TOTP secret and login details, so any of them can serve as the
// poll's target. The hosts repeat after 997 items, so 10,000 items share each host among ten or
// eleven; the passwords all differ because n is multiplied by a constant.
FullVaultItem bench_item(std::size_t n) {
  FullVaultItem item;
  item.summary = new_vault_item_summary(ItemCategory::Login, "Account " + std::to_string(n));
  item.summary.primaryURL = "https://site" + std::to_string(n % 997) + ".example.com/login";
  item.secret.password = SecretText("p@ss-" + std::to_string(n * 7919));
  item.secret.totpSecret = SecretText("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  LoginDetails login;
  login.username = SecretText("user" + std::to_string(n));
  item.secret.details = std::move(login);
  return item;
}

// Runs both kinds of work on the calling thread before returning, so a command handed to this
// executor is finished when the call comes back. The timing therefore holds no thread switch or
// queue wait, and poll_through_dispatcher can read its result without waiting.
class InlineExecutor : public desktop::Executor {
 public:
  void run_blocking(std::function<void()> work) override { work(); }
  void post_to_main(std::function<void()> work) override { work(); }
};

// The unlocked vault with a session and a dispatcher on top. Construction goes from the files up
// to the dispatcher, and the destructor takes the same steps backwards.
struct BenchVault {
  BenchVault() {
    // mkdtemp writes the unique suffix into this array, so it has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/korvala-one-click-bench-XXXXXX";
    folder = ::mkdtemp(name);
    // Both overrides must come before create_vault, which derives the key for the new vault. The
    // minimum is set along with the cost so that the two agree on the same parameters.
    test_seams::set_new_vault_argon2id_params(kCheap);
    test_seams::set_minimum_slot_argon2id_params(kCheap);
    auto created =
        create_vault(folder / "one-click.krvault", kPassword, std::nullopt, std::nullopt);
    check(created.has_value(), "benchmark vault creation failed");
    engine = std::move(created).value();
    std::vector<FullVaultItem> items;
    for (std::size_t n = 0; n < kItems; ++n) items.push_back(bench_item(n));
    // The id is generated in bench_item, so it has to be taken from the built list. Index 5000
    // puts the target in the middle of the vault, not at either end.
    target = items[kItems / 2].summary.id;
    check(test_seams::insert_items_in_one_transaction(*engine, items).has_value(),
          "benchmark item insert failed");
    state = std::make_shared<desktop::AppSessionState>(desktop::AppPreferences{}, engine);
    // Without an active item the poll would have no session to report, and the check in
    // poll_through_dispatcher would end the run.
    state->active_assist_item = target;
    // The window list and the recorded target both pair window 0x500 with process 42; change them
    // together so that they keep describing the same window.
    services.target_windows.pids = {{0x500, 42}};
    services.target_windows.recorded = desktop::RecordedTarget{0x500, 42, "Sign in - Browser"};
    dispatcher = std::make_unique<desktop::Dispatcher>(state, app, services.bundle, executor);
  }
  ~BenchVault() {
    // The dispatcher was built on the session and the session on the engine, so they are released
    // in that order. The engine handle goes before the folder is deleted, and the error_code
    // overload keeps a failed deletion from throwing out of a destructor.
    dispatcher.reset();
    state.reset();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  VaultEngineHandle engine;
  Uuid target{};
  desktop::testing::FakeAppHandle app;
  desktop::testing::FakeServices services;
  InlineExecutor executor;
  std::shared_ptr<desktop::AppSessionState> state;
  std::unique_ptr<desktop::Dispatcher> dispatcher;
};

// Built on the first call and shared after that. The library may call a benchmark function several
// times while it settles the iteration count, and a local vault would insert 10,000 items each
// time. Callers fetch it before their timed loop.
BenchVault& bench_vault() {
  static BenchVault vault;
  return vault;
}

// Sends one poll through the full command path. The callback writes to a local by reference, which
// works because InlineExecutor lets the answer arrive before invoke_handler returns; an executor
// that answered later would leave the check reading false.
void poll_through_dispatcher(BenchVault& vault) {
  bool answered = false;
  vault.dispatcher->invoke_handler(desktop::CommandCall{
      "get_active_login_assist_cmd", json::Value::null(), [&](desktop::CommandResult result) {
        // A successful answer of JSON null also counts as a failure here: it would mean that the
        // cheap path without a session was being timed.
        answered = result.has_value() && result.value().view() != "null";
        benchmark::DoNotOptimize(result);
      }});
  check(answered, "the poll answered no session");
}

void bare_reads(BenchVault& vault) {
  auto item = get_item_with_secret(*vault.engine, vault.target);
  check(item.has_value(), "bare read failed");
  auto action = build_smart_login_action(item->summary, item->secret);
  // The TOTP secret is dereferenced without a test because bench_item sets one on every item.
  auto code = totp_now(item->secret.totpSecret->view(), desktop::now_unix_secs());
  benchmark::DoNotOptimize(action);
  benchmark::DoNotOptimize(code);
}

// Takes the vector by value, so sorting leaves the caller's samples in the order they were
// measured. With 301 runs the result is index 150, with 150 samples on each side; an even count
// would give the upper of the two middle values. The vector must not be empty.
double median_ms(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_GetActiveLoginAssistForTotpItemThroughDispatcher(benchmark::State& state) {
  BenchVault& vault = bench_vault();
  for (auto _ : state) poll_through_dispatcher(vault);

  // Both again, alternately, 301 runs each: the medians compare like with like.
  const auto once_ms = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<double> command;
  std::vector<double> bare;
  // Taking turns spreads a slow spell of the machine over both series instead of loading it on
  // one. These runs come after the timed loop, so they add nothing to the reported time per
  // iteration.
  for (int run = 0; run < 301; ++run) {
    command.push_back(once_ms([&] { poll_through_dispatcher(vault); }));
    bare.push_back(once_ms([&] { bare_reads(vault); }));
  }
  state.counters["command_median_ms"] = median_ms(command);
  state.counters["bare_median_ms"] = median_ms(bare);
  // This is the ratio of the two medians, not the median of the ratios of each pair.
  state.counters["ratio_to_bare"] = median_ms(command) / median_ms(bare);
}
BENCHMARK(BM_GetActiveLoginAssistForTotpItemThroughDispatcher)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvala

// Declared outside any namespace so that it names the C library's variable. Inside the unnamed
// namespace below it would declare a separate variable with internal linkage.
extern char** environ;

namespace {

// Gives the process a large resident heap, once, and holds it until exit, so both spawn benchmarks
// start children from the same memory state whichever runs first.
void touch_one_gib() {
  static std::unique_ptr<char[]> heap;
  if (heap) return;
  constexpr std::size_t size = std::size_t(1) << 30;
  heap.reset(new char[size]);
  // new char[] leaves the memory uninitialised, so pages get backing only when written. One write
  // every 4096 bytes makes 262,144 writes over the GiB. The stored value is always zero, since a
  // multiple of 4096 has a zero low byte; the write itself is what counts.
  for (std::size_t i = 0; i < size; i += 4096) heap[i] = static_cast<char>(i);
  benchmark::DoNotOptimize(heap.get());
}

void BM_BarePosixSpawn(benchmark::State& state) {
  touch_one_gib();
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  std::vector<pid_t> children;
  for (auto _ : state) {
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so anything but zero is a failure. The child
    // inherits this process's environment.
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      // SkipWithError only marks the run as failed; the break is what leaves the loop. Children
      // already started are still waited for below.
      break;
    }
    children.push_back(pid);
  }
  // Waiting inside the loop would add the child's run and exit to the spawn time. Until this point
  // the finished children stay as zombies, one for each iteration.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_BarePosixSpawn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_WebOneClickToFakeBrowser(benchmark::State& state) {
  touch_one_gib();
  // The browser list is supplied by hand, so the result doesn't depend on which browsers the
  // machine has. The "chrome" passed in the call below has to match the entry here.
  const std::vector<korvala::platform::InstalledBrowser> detected = {
      {"chrome", "Google Chrome", "/bin/true", true, "google-chrome"}};
  for (auto _ : state) {
    auto opened = korvala::platform::open_url_in_browser("https://example.com/login", "chrome",
                                                         true, detected);
    if (!opened) {
      state.SkipWithError("open failed");
      break;
    }
  }
}
// Same unit and repetitions as the bare spawn, so the two sets of aggregates can be set side by
// side.
BENCHMARK(BM_WebOneClickToFakeBrowser)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
