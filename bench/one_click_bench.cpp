// A web one-click to a fake browser (/bin/true as the detected browser), call to answer,
// in a process whose heap holds 1 GiB of touched pages as the web engine's does, beside a
// bare posix_spawn of the same program. The children are reaped outside the timing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <vector>

#include "korvala/platform/browsers.h"

extern char** environ;

namespace {

void touch_one_gib() {
  static std::unique_ptr<char[]> heap;
  if (heap) return;
  constexpr std::size_t size = std::size_t(1) << 30;
  heap.reset(new char[size]);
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
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_BarePosixSpawn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_WebOneClickToFakeBrowser(benchmark::State& state) {
  touch_one_gib();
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
BENCHMARK(BM_WebOneClickToFakeBrowser)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
