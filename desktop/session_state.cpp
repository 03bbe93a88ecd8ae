// The session state's helpers: engine handle, preference changes, activity stamp, clock,
// lock routine and keyfile reading.
#include "session_state.h"

#include "korvala/common/atomic_file.h"
#include "korvala/common/bounded_file_read.h"
#include "korvala/platform/clipboard.h"
#include "korvala/unicode/unicode.h"

namespace korvala::desktop {

// Gives the rest of the program its access to the session state, taking one of the state's mutexes
// at a time. The engine is handed out as a shared reference, so work on it happens after the
// state's lock is released. Construction stamps the activity time, so idle time counts from
// start-up and not from 1970.
AppSessionState::AppSessionState(AppPreferences initial_preferences, VaultEngineHandle engine)
    : preferences(std::move(initial_preferences)),
      vault_engine(std::move(engine)),
      last_activity(now_unix_secs()) {}

VaultEngineHandle current_vault_engine(AppSessionState& state) {
  std::lock_guard lock(state.vault_engine_mutex);
  return state.vault_engine;
}

// The callback runs with preferences_mutex held, and that mutex is not recursive: calling
// change_preferences or build_session_bootstrap from inside it would lock it a second time.
void change_preferences(AppSessionState& state,
                        const std::function<void(AppPreferences&)>& change) {
  std::lock_guard lock(state.preferences_mutex);
  change(state.preferences);
  save_preferences(state.preferences);
}

void touch_activity(AppSessionState& state) { state.last_activity.exchange(now_unix_secs()); }

std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time) {
  // The cast drops fractions: 1.9 s gives 1. A negative count such as -5 becomes 0, since
  // converting it to unsigned would give a huge number.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Set once before any thread starts, read everywhere after.
std::function<std::uint64_t()>& unix_clock_override() {
  static std::function<std::uint64_t()> clock;
  return clock;
}

std::uint64_t now_unix_secs() {
  if (const auto& clock = unix_clock_override()) return clock();
  return unix_secs_at(std::chrono::system_clock::now());
}

void lock_vault_session(AppHandle& app, AppSessionState& state) {
  {
    VaultEngineHandle engine = current_vault_engine(state);
    lock_vault_engine(engine);
  }
  {
    std::lock_guard lock(state.active_assist_item_mutex);
    state.active_assist_item.reset();
  }
  // From the watcher thread the wipe is posted; it acts only while no copy came after
  // this lock.
  const std::uint64_t generation = platform::clipboard_generation().fetch_add(1) + 1;
  platform::clear_clipboard_if_current(generation);
  app.close_window(kLoginAssistWindow);
  app.emit_event("vault-locked", "null");
}

Expected<std::optional<SecureBytes>, std::string> read_optional_keyfile(
    std::optional<std::string_view> path) {
  if (!path) return std::optional<SecureBytes>();
  std::string trimmed(unicode::trim_white_space(*path));
  if (trimmed.empty()) return std::optional<SecureBytes>();

  // Any file can serve as a keyfile (only its digest is used), so the cap is generous;
  // it is there so that a FIFO, a device or a huge file cannot hang or exhaust the program.
  auto bytes = read_whole_secret_file(trimmed, kKeyfileSizeLimit);
  if (!bytes) {
    return unexpected("Could not read .krkey keyfile '" + trimmed + "': " + bytes.error().message);
  }
  if (bytes->empty()) return unexpected(std::string("Selected .krkey keyfile is empty."));
  return std::optional<SecureBytes>(std::move(*bytes));
}

Expected<std::optional<SecureBytes>, std::string> read_preferences_keyfile(AppSessionState& state) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(state.preferences_mutex);
    path = state.preferences.keyfilePath;
  }
  return read_optional_keyfile(path);
}

std::optional<ByteView> keyfile_view(const std::optional<SecureBytes>& keyfile) {
  if (!keyfile) return std::nullopt;
  return ByteView(keyfile->data(), keyfile->size());
}

}  // namespace korvala::desktop

void korvala::test_seams::set_unix_clock(std::function<std::uint64_t()> clock) {
  korvala::desktop::unix_clock_override() = std::move(clock);
}
