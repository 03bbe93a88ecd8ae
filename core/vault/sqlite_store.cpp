// The RAII connection and statement over SQLite used by every vault file operation.
#include "korvala/vault/sqlite_store.h"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <utility>

#include "korvala/invariant.h"
#include "korvala/unicode/unicode.h"

namespace korvala {

namespace {

// Wraps one SQLite connection and its prepared statements, turning the failures SQLite reports
// into VaultError values. A connection hands out statement handles from a cache keyed by SQL text.
// A handle only borrows its compiled statement and resets it when destroyed, while the connection
// finalizes the cached ones as it closes, so handles must be gone before then. Two live handles
// for the same SQL would share one cursor and one set of bindings. The busy timeout is
// process-wide and is read once at each open.
constexpr int kDefaultBusyTimeoutMs = 5000;
std::atomic<int> busy_timeout_ms{kDefaultBusyTimeoutMs};

// A zero-length BLOB must be bound from a non-null pointer, or SQLite stores NULL.
constexpr std::uint8_t kEmptyBlob[1] = {0};

}  // namespace

int sqlite_busy_timeout_ms() { return busy_timeout_ms.load(std::memory_order_relaxed); }

namespace test_seams {
void set_sqlite_busy_timeout_ms(std::optional<int> milliseconds) {
  // Connections already open keep the timeout they were given; nullopt puts 5000 back.
  busy_timeout_ms.store(milliseconds.value_or(kDefaultBusyTimeoutMs), std::memory_order_relaxed);
}
}  // namespace test_seams

// --- Statement ----------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement::~SqliteStatement() {
  // A moved-from handle holds null, so one owner does the reset. Resetting ends the read or write
  // the statement had in progress, and clearing drops its pointers into the caller's memory. The
  // compiled statement stays in the cache.
  if (statement_ != nullptr) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
}

VaultError SqliteStatement::last_error() const {
  // SQLite keeps one current error per connection, so this has to be read before another call on
  // it.
  return VaultError::sqlite(connection_->error_message());
}

Expected<void, VaultError> SqliteStatement::bind_blob(int index,
                                                      std::span<const std::uint8_t> bytes) {
  const void* data = bytes.empty() ? kEmptyBlob : bytes.data();
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must stay alive and
  // unchanged until the parameter is bound again or the handle is destroyed.
  if (sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_STATIC) != SQLITE_OK) {
    return unexpected(last_error());
  }
  return {};
}

Expected<void, VaultError> SqliteStatement::bind_text(int index, std::string_view text) {
  // A default string_view has a null pointer, which SQLite would bind as NULL instead of as empty
  // text.
  const char* data = text.empty() ? reinterpret_cast<const char*>(kEmptyBlob) : text.data();
  if (sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return unexpected(last_error());
  }
  return {};
}

Expected<void, VaultError> SqliteStatement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return unexpected(last_error());
  return {};
}

Expected<bool, VaultError> SqliteStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // SQLITE_BUSY also ends up here once the busy timeout has run out.
  return unexpected(last_error());
}

Expected<void, VaultError> SqliteStatement::run() {
  // Steps once and drops a returned row, so it fits statements that finish in a single step.
  KORVALA_TRY(row, step());
  (void)row;
  return {};
}

std::optional<std::span<const std::uint8_t>> SqliteStatement::column_blob(int column) const {
  // The type is asked for first because reading a value can convert it. NULL, text and numbers
  // give nullopt.
  if (sqlite3_column_type(statement_, column) != SQLITE_BLOB) return std::nullopt;
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite returns a null pointer for a zero-length BLOB; the empty span keeps it apart from
  // nullopt. A non-empty span points into SQLite's memory and lasts only until the next step or
  // reset.
  if (data == nullptr || size <= 0) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                       static_cast<std::size_t>(size));
}

std::optional<std::int64_t> SqliteStatement::column_int64(int column) const {
  // No coercion: the text "12" or the real 12.0 gives nullopt, not 12.
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

// --- Connection ---------------------------------------------------------------------------

Expected<std::unique_ptr<SqliteConnection>, VaultError> SqliteConnection::open(
    const std::filesystem::path& path, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  if (create) flags |= SQLITE_OPEN_CREATE;
  return open_with_flags(path, flags);
}

Expected<std::unique_ptr<SqliteConnection>, VaultError> SqliteConnection::open_read_only(
    const std::filesystem::path& path) {
  return open_with_flags(path,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE);
}

Expected<std::unique_ptr<SqliteConnection>, VaultError> SqliteConnection::open_with_flags(
    const std::filesystem::path& path, int flags) {
  std::string text = path.string();
  // c_str() would stop at an embedded NUL and open a different, shorter path.
  if (text.find('\0') != std::string::npos || !unicode::is_valid_utf8(text)) {
    return unexpected(VaultError::sqlite("vault path is not valid UTF-8 text"));
  }
  // This SQLite reads "file:" names as URIs, whose parameters would change how the file
  // is opened; a relative file of that name is meant literally.
  if (text.rfind("file:", 0) == 0) text.insert(0, "./");

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which owns the message text, so the message is
    // copied before the handle is closed. Closing null does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return unexpected(VaultError::sqlite(std::move(message)));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, sqlite_busy_timeout_ms());
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() {
  if (db_ == nullptr) return;
  finalize_cached();
  sqlite3_close_v2(db_);
}

void SqliteConnection::finalize_cached() noexcept {
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  cache_.clear();
}

std::string SqliteConnection::error_message() const {
  return db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : std::string("connection closed");
}

Expected<void, VaultError> SqliteConnection::exec(const char* sql) {
  check(db_ != nullptr, "SQL on a closed connection");
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? std::string(message) : error_message();
    sqlite3_free(message);
    return unexpected(VaultError::sqlite(std::move(text)));
  }
  return {};
}

Expected<SqliteStatement, VaultError> SqliteConnection::prepare(std::string_view sql) {
  check(db_ != nullptr, "SQL on a closed connection");
  auto found = cache_.find(sql);
  if (found != cache_.end()) return SqliteStatement(this, found->second);
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so the text needs no terminating NUL. The null tail argument means that
  // only the first statement in the text is compiled.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    return unexpected(VaultError::sqlite(error_message()));
  }
  // Blank or comment-only SQL compiles without an error but yields no statement.
  check(statement != nullptr, "empty SQL statement");
  cache_.emplace(sql, statement);
  return SqliteStatement(this, statement);
}

Expected<void, VaultError> SqliteConnection::close() {
  if (db_ == nullptr) return {};
  finalize_cached();
  // sqlite3_close refuses while a statement is unfinalized, which is why the cache is emptied
  // first.
  if (sqlite3_close(db_) != SQLITE_OK) {
    std::string message = error_message();
    // Still released once nothing uses it any more.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return unexpected(VaultError::sqlite(std::move(message)));
  }
  db_ = nullptr;
  return {};
}

}  // namespace korvala
