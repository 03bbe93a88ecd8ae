// Auto-type speed into the X probe window, against the bare pacing (the same pauses
// slept alone in the same run). Run under win-platform/tests/x11/with_x_display.sh.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "korvala/platform/keyboard_input.h"
#include "korvala/platform/target_window.h"
#include "korvala/unicode/unicode.h"
#include "x11_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace korvala::platform;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double bare_pacing(std::size_t chunks) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < chunks; ++i) std::this_thread::sleep_for(kTypingChunkPause);
  return ms(Clock::now() - start);
}

void run(const char* name, const std::string& text, std::size_t chunks, x11_test::Probe& probe) {
  const std::string before = probe.received();
  const double pacing = bare_pacing(chunks);
  const auto start = Clock::now();
  const bool typed = static_cast<bool>(type_unicode_text(text));
  const auto returned = Clock::now();
  std::string got;
  // The probe decodes on its own; the time until it holds the last key.
  do {
    got = probe.received().substr(before.size());
  } while (got.size() < text.size() && Clock::now() - returned < std::chrono::seconds(5));
  const auto arrived = Clock::now();
  std::printf(
      "%s: typed %s in %.1f ms, bare pacing %.1f ms, ratio %.2f; in order %s, last key %.1f ms "
      "after the return\n",
      name, typed ? "ok" : "FAILED", ms(returned - start), pacing, ms(returned - start) / pacing,
      got == text ? "yes" : "NO", ms(arrived - returned));
}

}  // namespace

int main() {
  x11_test::Probe probe;
  auto windows = DesktopWindows::open();
  if (!windows || !x11_test::eventually([&] {
        if (windows->get_foreground_window() == probe.window() &&
            x11_test::has_input_focus(probe.window())) {
          return true;
        }
        windows->set_foreground_window(probe.window());
        return false;
      })) {
    std::fprintf(stderr, "the probe window never came to the front\n");
    return 1;
  }
  std::string ascii;
  for (int i = 0; i < 2000; ++i) ascii.push_back(static_cast<char>('!' + i % 94));
  run("2000 ASCII characters", ascii, (2000 + 31) / 32, probe);

  std::string outside;
  for (int i = 0; i < 100; ++i)
    korvala::unicode::append_utf8(outside, U'\u0430' + (i * 7) % 20);  // 20 distinct
  run("100 outside characters, 20 distinct", outside, (100 + 31) / 32, probe);
  // Settled first, as the restore timer leaves them, so no keycode waits to be reused.
  const auto later = Clock::now() + kSpareKeyRestoreDelay * 2;
  test_seams::set_spare_key_clock([later] { return later; });
  restore_spare_keys();
  test_seams::set_spare_key_clock({});
  std::string outside19;
  for (int i = 0; i < 100; ++i) korvala::unicode::append_utf8(outside19, U'\u0450' + (i * 7) % 19);
  run("100 outside characters, 19 distinct", outside19, (100 + 31) / 32, probe);
  return 0;
}
