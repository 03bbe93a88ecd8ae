// The vault's SQLite access: one RAII connection with a cache of prepared statements, and
// a statement handle that binds positional parameters and reads typed columns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "korvala/expected.h"
#include "korvala/vault/vault_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvala {

class SqliteConnection;

// A prepared statement borrowed from its connection's cache. Dropping it resets the
// statement and clears its bindings, so the cache can hand it out again.
class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Bound bytes and text must stay alive until the statement has been stepped.
  Expected<void, VaultError> bind_blob(int index, std::span<const std::uint8_t> bytes);
  Expected<void, VaultError> bind_text(int index, std::string_view text);
  Expected<void, VaultError> bind_int64(int index, std::int64_t value);

  // true: a row is ready; false: the statement has finished.
  Expected<bool, VaultError> step();
  // Steps a statement that returns no row.
  Expected<void, VaultError> run();

  // Typed column reads; nullopt when the stored value has another SQLite type. A BLOB
  // view is valid until the next step or reset.
  std::optional<std::span<const std::uint8_t>> column_blob(int column) const;
  std::optional<std::int64_t> column_int64(int column) const;

 private:
  friend class SqliteConnection;
  SqliteStatement(SqliteConnection* connection, sqlite3_stmt* statement) noexcept
      : connection_(connection), statement_(statement) {}
  VaultError last_error() const;

  SqliteConnection* connection_;
  sqlite3_stmt* statement_;
};

class SqliteConnection {
 public:
  // Read-write, fully serialised, extended result codes, the busy timeout. `create`
  // allows SQLite to create a missing file; opening an existing vault never does.
  // A path that is not UTF-8 or holds a NUL cannot be opened (Sqlite).
  static Expected<std::unique_ptr<SqliteConnection>, VaultError> open(
      const std::filesystem::path& path, bool create);
  // Read-only: nothing is ever written beside the file (no journal), and a write is
  // refused by SQLite. For a copy of a vault that must stay as it is.
  static Expected<std::unique_ptr<SqliteConnection>, VaultError> open_read_only(
      const std::filesystem::path& path);

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Runs a batch of statements separated by semicolons.
  Expected<void, VaultError> exec(const char* sql);
  // From the cache, prepared on first use. The SQL text must be a constant that lives as
  // long as the connection (it keys the cache).
  Expected<SqliteStatement, VaultError> prepare(std::string_view sql);

  // Finalises the cached statements, then closes the database; the connection is unusable
  // afterwards. Reports SQLite's refusal to close.
  Expected<void, VaultError> close();

  // The database layer's description of the last failure on this connection.
  std::string error_message() const;
  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) noexcept : db_(db) {}
  static Expected<std::unique_ptr<SqliteConnection>, VaultError> open_with_flags(
      const std::filesystem::path& path, int flags);
  void finalize_cached() noexcept;

  sqlite3* db_;
  std::unordered_map<std::string_view, sqlite3_stmt*> cache_;
};

// The busy timeout every vault connection gets: 5000 ms unless a test set another.
int sqlite_busy_timeout_ms();

namespace test_seams {
// Busy timeout of connections opened from now on; nullopt restores 5000 ms.
void set_sqlite_busy_timeout_ms(std::optional<int> milliseconds);
}  // namespace test_seams

}  // namespace korvala
