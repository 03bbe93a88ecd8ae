// The desktop program's one session state and the helpers everything uses on it: the
// current engine, preference changes, the activity stamp, the clock, locking, the keyfile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/uuid.h"
#include "preferences.h"
#include "vault_engine_access.h"

namespace korvala::desktop {

// Each field has its own guard, and no code holds two of these mutexes at once.
struct AppSessionState {
  AppSessionState(AppPreferences initial_preferences, VaultEngineHandle engine);

  std::mutex preferences_mutex;
  AppPreferences preferences;

  std::mutex vault_engine_mutex;
  VaultEngineHandle vault_engine;

  // Present while a CLI bridge thread is meant to run; that thread holds the other
  // reference and keeps serving while the flag is true.
  std::mutex ipc_bridge_run_flag_mutex;
  std::shared_ptr<std::atomic<bool>> ipc_bridge_run_flag;

  std::mutex failed_unlock_attempts_mutex;
  std::uint32_t failed_unlock_attempts = 0;

  std::atomic<std::uint64_t> last_activity{0};  // Unix seconds

  std::mutex active_assist_item_mutex;
  std::optional<Uuid> active_assist_item;

  std::atomic<bool> import_radar_active{false};
};

// A new reference to the engine of the current vault path; the state's lock is released
// before the caller works with the engine.
VaultEngineHandle current_vault_engine(AppSessionState& state);

// Changes the preferences under their lock and saves them before the lock is released,
// so two changes can never write the file out of order.
void change_preferences(AppSessionState& state, const std::function<void(AppPreferences&)>& change);

// Stamps the time of the last user activity.
void touch_activity(AppSessionState& state);

// Whole seconds since 1970-01-01 UTC; 0 for a clock set earlier.
std::uint64_t now_unix_secs();
std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time);

// Wipes the engine's keys, forgets the Login Assist item, cancels pending clipboard
// wipes and empties the clipboard, closes the Login Assist window and emits
// "vault-locked". Runs the same whether or not the vault was unlocked.
void lock_vault_session(AppHandle& app, AppSessionState& state);

// The largest keyfile read: 64 MiB, room for any file a user might pick.
inline constexpr std::size_t kKeyfileSizeLimit = 64u << 20;

// Nothing for no path or a blank one; otherwise the keyfile's bytes, or
// "Could not read .krkey keyfile '{path}': {error}" / "Selected .krkey keyfile is empty.".
Expected<std::optional<SecureBytes>, std::string> read_optional_keyfile(
    std::optional<std::string_view> path);

// The keyfile the preferences name, read as read_optional_keyfile reads it.
Expected<std::optional<SecureBytes>, std::string> read_preferences_keyfile(AppSessionState& state);

// A keyfile's bytes as the engine takes them; nothing for no keyfile.
std::optional<ByteView> keyfile_view(const std::optional<SecureBytes>& keyfile);

}  // namespace korvala::desktop

namespace korvala::test_seams {
// What now_unix_secs answers instead of the system clock; empty returns to it. For the
// program's test build, whose idle time is moved on without waiting.
void set_unix_clock(std::function<std::uint64_t()> clock);
}  // namespace korvala::test_seams
