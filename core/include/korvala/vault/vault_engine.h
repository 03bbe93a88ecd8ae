// The vault session: one engine per vault path owning the connection, the open
// partition's master key and its decrypted summaries behind one lock, and the operations
// that create, open, unlock, reopen and lock it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"
#include "korvala/expected.h"
#include "korvala/invariant.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/sqlite_store.h"
#include "korvala/vault/summary_map.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

struct VaultEngineState {
  std::optional<std::int32_t> unlocked_slot;
  std::optional<LockedSecret> master_key;  // present exactly while unlocked
  std::unique_ptr<SqliteConnection> connection;
  SummaryMap summaries;
  Argon2idParams kdf_params{3, 131072, 4};
  std::optional<Uuid> vault_uuid;
  bool is_decoy_partition = false;
  bool sentinel_found = false;
  Uuid sentinel_record_id{};
  // Set once for an engine over a file that must not change (a synced copy being merged):
  // its connection is read-only, and opening it leaves the folder alone.
  bool read_only = false;
};

struct UnlockOutcome {
  std::uint64_t item_count = 0;  // loaded summaries that are not trashed
  Uuid vault_uuid{};
  bool is_decoy_partition = false;
};

class VaultEngine {
 public:
  explicit VaultEngine(std::filesystem::path path) : path_(std::move(path)) {}
  VaultEngine(const VaultEngine&) = delete;
  VaultEngine& operator=(const VaultEngine&) = delete;
  // Locks the vault (keys wiped, connection closed).
  ~VaultEngine();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Runs `fn(state)` holding the engine's one lock. The lock is not re-entrant: taking it
  // again on the same thread ends the program, and so does an exception leaving `fn`.
  template <class F>
  std::invoke_result_t<F, VaultEngineState&> with_state(F&& fn) noexcept {
    Guard guard(*this);
    return std::forward<F>(fn)(state_);
  }

 private:
  struct Guard {
    explicit Guard(VaultEngine& engine) noexcept : engine_(engine) {
      check(engine_.owner_.load(std::memory_order_relaxed) != std::this_thread::get_id(),
            "vault engine lock taken twice by one thread");
      engine_.mutex_.lock();
      engine_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Guard() {
      engine_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      engine_.mutex_.unlock();
    }
    VaultEngine& engine_;
  };

  std::filesystem::path path_;
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  VaultEngineState state_;
};

using VaultEngineHandle = std::shared_ptr<VaultEngine>;

// A closed engine for `path`; touches no file.
VaultEngineHandle new_vault_engine(std::filesystem::path path);
// The same, but every open of the file is read-only: no journal appears beside it and
// any write fails (Sqlite).
VaultEngineHandle new_read_only_vault_engine(std::filesystem::path path);
// What the last handle's release runs: lock_vault.
void drop_vault_engine(VaultEngine& engine) noexcept;

// --- Under the lock (the caller runs them inside with_state) -----------------------------

// Opens the existing file at `path` (never creates one) and checks that it is a vault;
// on success the state holds its vault identifier and Argon2id parameters.
Expected<void, VaultError> open_vault_file(const std::filesystem::path& path,
                                           VaultEngineState& state);
// Loads the partition that `master_key` opens and installs it; the key is consumed
// (wiped on failure). Records that do not open are passed over.
Expected<UnlockOutcome, VaultError> load_vault_summaries(VaultEngineState& state,
                                                         LockedSecret master_key,
                                                         std::optional<std::int32_t> unlocked_slot,
                                                         bool is_decoy_partition,
                                                         const Uuid& vault_id);
// Forgets the open partition; keeps the connection, vault identifier and parameters.
void clear_session_state(VaultEngineState& state) noexcept;

// --- Engine operations (each takes the lock) ---------------------------------------------

Expected<UnlockOutcome, VaultError> unlock_with_password(VaultEngine& engine,
                                                         std::string_view password,
                                                         std::optional<ByteView> keyfile);
Expected<UnlockOutcome, VaultError> reopen_with_master_key(VaultEngine& engine,
                                                           ByteView master_key);
Expected<bool, VaultError> verify_master_password(VaultEngine& engine, std::string_view password,
                                                  std::optional<ByteView> keyfile);
Expected<LockedSecret, VaultError> copy_master_key(VaultEngine& engine);
// Opens the file with a master key rebuilt from a recovery kit and, when the key opens a
// partition whose sentinel names its slot, rewrites that slot for the new password and
// keyfile (not a decoy slot); the engine stays unlocked on that partition. Refused with
// DecoyMatchesPrimary, before anything is written, when the new password and keyfile
// already open the other slot: unlocking would then open the wrong partition. A key that
// opens no partition (a wrong length too) is InvalidCredentials. Any failure leaves the
// engine's session cleared.
Expected<UnlockOutcome, VaultError> recover_with_master_key(VaultEngine& engine,
                                                            ByteView master_key,
                                                            std::string_view new_password,
                                                            std::optional<ByteView> keyfile);
Expected<void, VaultError> set_decoy_password(VaultEngine& engine, std::string_view decoy_password,
                                              std::string_view current_primary_password,
                                              std::optional<ByteView> keyfile);
// Builds the vault in a temporary file beside `path` and renames it over `path` only when
// complete, so a failure leaves an existing file untouched. The engine comes back
// unlocked on the primary partition. The decoy password is trimmed; empty means none.
Expected<VaultEngineHandle, VaultError> create_vault(
    const std::filesystem::path& path, std::string_view master_password,
    std::optional<ByteView> keyfile, std::optional<std::string_view> decoy_password);
void lock_vault(VaultEngine& engine) noexcept;
bool is_vault_unlocked(VaultEngine& engine) noexcept;

inline ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace korvala
