// Shared helpers of the vault command tests: cheap Argon2 costs, a data folder, the
// scripted quick-unlock backend, fake services and a session state over them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "korvala/crypto/test_seams.h"
#include "scripted_hardware_vault.h"
#include "session_state.h"
#include "test_support.h"

namespace korvala::desktop::testing {

// Returns the first column of the first row, or -1 when the open, the prepare or the first step
// fails. A count over an empty table gives 0, so a test can tell "no rows" from "the query never
// ran".
inline std::int64_t count_rows(const std::filesystem::path& vault, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(vault.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  // SQLite usually hands out a handle even when the open fails, so the close stands outside the
  // success branch; closing null does nothing.
  sqlite3_close_v2(db);
  return value;
}

class VaultCommandTest : public ::testing::Test {
 protected:
  static constexpr Argon2idParams kCheapParams{1, 8, 1};

  VaultCommandTest() {
    // Both costs are set before any test body runs, and they outlive the fixture object unless the
    // destructor clears them.
    test_seams::set_new_vault_argon2id_params(kCheapParams);
    test_seams::set_minimum_slot_argon2id_params(kCheapParams);
    vault_ = data_.path() / "Vaults" / "Personal.krvault";
    AppPreferences preferences = default_preferences(process_environment());
    preferences.vaultPath = vault_.string();
    state_ = std::make_shared<AppSessionState>(preferences, new_vault_engine_handle(vault_));
  }
  ~VaultCommandTest() override {
    // The constructor installs no random source, but a test body may; clearing it here keeps it
    // from reaching the next test.
    test_seams::set_random_source(nullptr);
    test_seams::set_new_vault_argon2id_params(std::nullopt);
    test_seams::set_minimum_slot_argon2id_params(std::nullopt);
  }

  // Returns a copy made under the lock, so a test can go on reading it after the lock is released.
  AppPreferences preferences() {
    std::lock_guard lock(state_->preferences_mutex);
    return state_->preferences;
  }
  std::uint32_t failed_unlocks() {
    std::lock_guard lock(state_->failed_unlock_attempts_mutex);
    return state_->failed_unlock_attempts;
  }
  VaultEngineHandle engine() { return current_vault_engine(*state_); }

  // Members are destroyed in reverse order, so state_ lets go of its session before data_ goes.
  DataFolder data_;
  FakeAppHandle app_;
  platform::testing::ScriptedHardwareVault hello_;
  FakeServices services_;
  // Points into services_, so it has to stay declared after it.
  ScriptedFileDialogs* dialogs_ = &services_.file_dialogs;
  std::filesystem::path vault_;
  std::shared_ptr<AppSessionState> state_;
};

}  // namespace korvala::desktop::testing
