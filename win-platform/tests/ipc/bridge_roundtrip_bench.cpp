// Benchmark of the CLI bridge: `korvi get` round trips (process start included) against
// the bridge server over an unlocked vault of 10,000 items, and the bare socket round
// trip of the same request beside it. Run through bench/korvi_roundtrip.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/platform/ipc.h"
#include "korvala/platform/ipc_vault_handler.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

// POSIX leaves the declaration to the program. Handing this to posix_spawn passes on the variables
// set below with setenv, so korvi looks in the same runtime folder as the server.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace korvala;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 10000;

// The flag is shared because the server thread holds its own copy of the pointer, which stays
// valid when the Bridge object is moved. A thread can be joined only once, so stop() is called
// once per bridge.
struct Bridge {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
  std::thread thread;
  // The flag must be cleared before the join, since the join waits for the server loop that the
  // flag keeps running.
  void stop() {
    flag->store(false);
    thread.join();
  }
};

// Changes XDG_RUNTIME_DIR for the whole process, both for the server thread and for korvi
// processes started later. One bridge is stopped before the next is started, so the variable does
// not change under a running server.
Bridge start_bridge(const fs::path& runtime, bool check_caller, VaultEngineHandle engine) {
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The handler receives the vault and the time as callbacks. The first lambda holds its own copy
  // of the engine handle, the second gives wall-clock seconds.
  auto handler = std::make_shared<platform::VaultBridgeHandler>(
      [engine] { return platform::engine_bridge_vault(engine); },
      [] { return static_cast<std::uint64_t>(std::time(nullptr)); });
  Bridge bridge;
  bridge.thread = std::thread(platform::run_cli_bridge_server, bridge.flag, check_caller, handler);
  return bridge;
}

// Sends one line and reads until the other side closes the connection, so it relies on the server
// closing after its answer. Only a failed connect gives nullopt; a connection that closes without
// a word gives an empty string, which still counts as reached.
std::optional<std::string> socket_round_trip(const std::string& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the last zero of the cleared structure in
  // place, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The server opens its socket on its own thread, so the first connects may come too early. Tries
// up to 1000 times with 5 ms between them, about five seconds of sleep, and then returns without
// reporting whether the server answered.
void wait_for(const std::string& path) {
  for (int i = 0; i < 1000 && !socket_round_trip(path, "\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

double run_korvi_get(const std::string& korvi, const std::string& query, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the file as descriptor 1 in the child, emptying it on each call, so korvi's output stays
  // off the terminal and does not pile up between calls.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(korvi.c_str()), const_cast<char*>("get"),
                             const_cast<char*>(query.c_str()), nullptr};
  // The clock starts after the arguments are prepared and stops once waitpid has returned, so a
  // sample covers process start, the request and process exit.
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, korvi.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", korvi.c_str());
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // WEXITSTATUS means something only after a normal exit, hence the order. A failed call ends the
  // benchmark, as its time would not be that of a round trip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "korvi get failed\n");
    std::exit(1);
  }
  return millis;
}

// Takes the samples by value, so sorting leaves the caller's vector in call order. Needs at least
// one sample.
void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // Picks an existing sample, rounding the position down: with 200 samples the median is index 99
  // (from 99.5), p10 index 19 and p90 index 179.
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * (samples.size() - 1))];
  };
  std::printf("%-48s median %.3f ms  p10 %.3f  p90 %.3f  (%zu calls)\n", what, at(0.5), at(0.1),
              at(0.9), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <korvi binary> [calls]\n", argv[0]);
    return 2;
  }
  const std::string korvi = argv[1];
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  // mkdtemp writes the chosen name over the X characters, so it needs a string it may modify.
  std::string pattern = (fs::temp_directory_path() / "korvi-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("USERNAME", "bench", 1);

  // The vault's key derivation is not what is measured.
  test_seams::set_new_vault_argon2id_params(Argon2idParams{1, 8, 1});
  test_seams::set_minimum_slot_argon2id_params(Argon2idParams{1, 8, 1});
  auto created = create_vault(root / "Bench.krvault", "bench password", std::nullopt, std::nullopt);
  if (!created) {
    std::fprintf(stderr, "cannot create the vault\n");
    return 1;
  }
  VaultEngineHandle engine = std::move(*created);
  const auto fill_start = Clock::now();
  for (int i = 0; i < kItems; ++i) {
    char title[64];
    // Item 5000 becomes "Service 05000 account" with the password "password-5000"; the title is
    // padded to five digits and the password is not. The query below matches it in lower case.
    std::snprintf(title, sizeof title, "Service %05d account", i);
    VaultItemSecret secret;
    secret.password = SecretText(std::string("password-") + std::to_string(i));
    if (!save_vault_item(*engine, new_vault_item_summary(ItemCategory::Login, title), secret)) {
      std::fprintf(stderr, "cannot save item %d\n", i);
      return 1;
    }
  }
  std::printf("vault of %d items filled in %.1f s\n", kItems,
              std::chrono::duration<double>(Clock::now() - fill_start).count());

  const std::string query = "service 05000";
  const fs::path output = root / "stdout";

  // korvi, caller check on, as the desktop program runs it.
  Bridge checked = start_bridge(root / "run-korvi", true, engine);
  const std::string korvi_socket = (root / "run-korvi" / "korvala-ipc-bench").string();
  wait_for(korvi_socket);
  // Ten unrecorded calls first, so that the costs of the first starts stay out of the samples.
  for (int i = 0; i < 10; ++i) run_korvi_get(korvi, query, output);
  std::vector<double> korvi_samples;
  for (int i = 0; i < calls; ++i) korvi_samples.push_back(run_korvi_get(korvi, query, output));
  checked.stop();

  // The same request over a bare socket from this process (no process start, no caller
  // check, since this program is not korvi).
  Bridge bare = start_bridge(root / "run-bare", false, engine);
  const std::string bare_socket = (root / "run-bare" / "korvala-ipc-bench").string();
  wait_for(bare_socket);
  const std::string line = R"({"action":{"type":"fetchSecret","query":")" + query +
                           R"(","include_totp":false},"callerName":"bench","callerPid":1})"
                           "\n";
  const auto first = socket_round_trip(bare_socket, line);
  // Checks the content once before timing. The loop below ignores its answers, so this is what
  // shows that the request really fetches the secret of item 5000.
  if (!first || first->find("\"secretValue\":\"password-5000\"") == std::string::npos) {
    std::fprintf(stderr, "unexpected answer\n");
    return 1;
  }
  std::vector<double> bare_samples;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    socket_round_trip(bare_socket, line);
    bare_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  bare.stop();

  report("korvi get round trip (process start included)", korvi_samples);
  report("bare socket round trip (same request)", bare_samples);
  std::sort(korvi_samples.begin(), korvi_samples.end());
  // report() sorted only its own copy, hence the sort above. With 200 samples this takes index
  // 100.
  const double median = korvi_samples[korvi_samples.size() / 2];
  std::printf("target: korvi get median <= 5 ms: %s\n", median <= 5.0 ? "met" : "NOT met");
  engine.reset();
  fs::remove_all(root);
  return 0;
}
