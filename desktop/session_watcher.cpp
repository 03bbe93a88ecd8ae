// The session watcher's ticks: the target window and the idle auto-lock.
#include "session_watcher.h"

#include <thread>

#include "korvala/unicode/unicode.h"

namespace korvala::desktop {

bool auto_lock_due(std::uint64_t minutes, std::uint64_t now, std::uint64_t last_activity) {
  if (minutes == 0) return false;
  std::uint64_t limit = 0;
  if (__builtin_mul_overflow(minutes, std::uint64_t{60}, &limit)) return false;
  const std::uint64_t idle = now >= last_activity ? now - last_activity : 0;
  return idle >= limit;
}

SessionWatcher::SessionWatcher(AppHandle& app, std::shared_ptr<AppSessionState> state,
                               SessionWatcherSeams seams)
    : app_(app), state_(std::move(state)), seams_(std::move(seams)) {}

void SessionWatcher::tick() {
  record_foreground();
  ++ticks_;
  if (ticks_ % kTicksPerLockCheck != 0) return;
  check_auto_lock();
}

void SessionWatcher::record_foreground() {
  if (!seams_.windows) return;
  const platform::NativeWindowHandle window = seams_.windows->foreground_window();
  if (window == 0) return;
  const std::uint32_t pid = seams_.windows->window_process_id(window);
  if (pid == 0 || pid == seams_.own_pid) return;
  const std::optional<std::string> title = seams_.windows->window_text(window);
  if (!title || unicode::trim_white_space(*title).empty()) return;
  if (seams_.record_target) seams_.record_target(window, pid);
}

void SessionWatcher::check_auto_lock() {
  // Answers at once while an unlock runs, so the watcher never waits behind Argon2id; a
  // locked vault is not locked again (that would wipe the clipboard every two seconds).
  if (!vault_engine_is_unlocked(current_vault_engine(*state_))) return;
  std::uint64_t minutes = 0;
  {
    std::lock_guard lock(state_->preferences_mutex);
    minutes = state_->preferences.autoLockMinutes;
  }
  if (auto_lock_due(minutes, seams_.now(), state_->last_activity.load())) {
    lock_vault_session(app_, *state_);
  }
}

void run_session_watcher(AppHandle& app, std::shared_ptr<AppSessionState> state,
                         SessionWatcherSeams seams) {
  SessionWatcher watcher(app, std::move(state), std::move(seams));
  for (;;) {
    std::this_thread::sleep_for(kWatcherTick);
    watcher.tick();
  }
}

}  // namespace korvala::desktop
