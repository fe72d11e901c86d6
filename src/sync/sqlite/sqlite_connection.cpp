/*
 * Wraps SQLite's C API. SqliteConnection owns a sqlite3 handle and a list of prepared statements
 * kept by their SQL text. SqliteStatement holds one sqlite3_stmt: either its own, which it
 * finalizes, or one borrowed from the connection's list, which it resets and clears. Binds record
 * only the first failure, and step reports it before running anything. Transactions begin and
 * commit through kept statements. Statements carry the raw handle, so they must be gone before
 * their connection closes, and close finalizes the kept statements first.
 */
#include "sync/sqlite/sqlite_connection.h"

#include <utility>

#include "base/result.h"
#include "sync/sqlite/sqlite_failure.h"

namespace feruna {

namespace {

// SQLite counts every allocation under one process-wide mutex unless told not to; with a
// connection opened per operation on many threads, that mutex is where they queue. Nothing
// reads the counts. Must run before SQLite initialises, so before the first open.
void stop_allocation_statistics() {
  // As a function-local static, sqlite3_config runs once per process. Its result is ignored.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

}  // namespace

Result<SqliteConnection, SyncStoreError> SqliteConnection::open_with(const std::string& path,
                                                                     int flags) {
  stop_allocation_statistics();
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    SyncStoreError error =
        sqlite_failure(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    sqlite3_close(db);
    return make_err(std::move(error));
  }
  // Extended result codes let sqlite_failure and last_error see the precise failure rather than
  // only its primary class.
  sqlite3_extended_result_codes(db, 1);
  return SqliteConnection(db);
}

Result<SqliteConnection, SyncStoreError> SqliteConnection::open(const std::string& path) {
  // NOMUTEX: SQLite does no locking of its own on this connection, so each connection must be used
  // by one thread at a time.
  return open_with(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<SqliteConnection, SyncStoreError> SqliteConnection::open_existing(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::exchange(other.kept_, {})) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this check, a self-move would close the connection and then take back its own nulled
  // fields.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::exchange(other.kept_, {});
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() {
  // A statement left unfinalized would keep sqlite3_close from closing.
  for (const auto& entry : kept_) sqlite3_finalize(entry.second);
  kept_.clear();
  // A moved-from object has a null db_ and no kept statements; sqlite3_close on null does nothing.
  sqlite3_close(db_);
}

SyncStoreError SqliteConnection::last_error() const {
  return sqlite_failure(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<Unit, SyncStoreError> SqliteConnection::exec(std::string_view sql) {
  // The copy supplies the terminating NUL that sqlite3_exec needs and a string_view may lack.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return make_err(last_error());
  }
  return Unit{};
}

Result<SqliteStatement, SyncStoreError> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return make_err(last_error());
  }
  return SqliteStatement(db_, stmt);
}

Result<SqliteStatement, SyncStoreError> SqliteConnection::prepare_kept(std::string_view sql) {
  // A linear search by text, which fits the few statements a connection keeps.
  for (const auto& [text, stmt] : kept_) {
    if (text == sql) return SqliteStatement(db_, stmt, true);
  }
  FERUNA_TRY(SqliteStatement statement, prepare(sql));
  // Taking the stmt out of the temporary leaves it null, so the temporary's destructor finalizes
  // nothing.
  kept_.emplace_back(std::string(sql), std::exchange(statement.stmt_, nullptr));
  return SqliteStatement(db_, kept_.back().second, true);
}

Result<Unit, SyncStoreError> SqliteConnection::run_kept(std::string_view sql) {
  FERUNA_TRY(auto statement, prepare_kept(sql));
  return statement.run();
}

Result<Unit, SyncStoreError> SqliteConnection::begin(bool immediate) {
  return run_kept(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

void SqliteConnection::rollback_if_open() {
  // Autocommit off means a transaction is still open, as after a COMMIT that failed.
  if (sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<Unit, SyncStoreError> SqliteConnection::commit() {
  auto done = run_kept("COMMIT");
  if (!done) rollback_if_open();
  return done;
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      kept_(other.kept_),
      bind_error_(other.bind_error_) {}

SqliteStatement::~SqliteStatement() {
  // A kept statement is reset and its bindings cleared, so the next prepare_kept call starts
  // clean. A moved-from statement has a null stmt and skips this.
  if (!kept_) {
    sqlite3_finalize(stmt_);
  } else if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the bind.
  const int code =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // Only the first failure is kept; later binds are still attempted.
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  const int code = sqlite3_bind_int64(stmt_, index, value);
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  const int code = sqlite3_bind_null(stmt_, index);
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<int64_t> value) {
  if (value) return bind(index, *value);
  const int code = sqlite3_bind_null(stmt_, index);
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Result<bool, SyncStoreError> SqliteStatement::step() {
  if (bind_error_ != SQLITE_OK) {
    return make_err(sqlite_failure(bind_error_, sqlite3_errstr(bind_error_)));
  }
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The error comes from the connection's extended code and message rather than the plain code
  // that step returned.
  return make_err(sqlite_failure(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

Result<Unit, SyncStoreError> SqliteStatement::run() {
  // On a SELECT, run steps through every row and discards them all.
  while (true) {
    FERUNA_TRY(auto row, step());
    if (!row) return Unit{};
  }
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string SqliteStatement::text(int column) const {
  // sqlite3_column_bytes is called after sqlite3_column_text, so the size counts the bytes of the
  // text as converted. A NULL column gives an empty string; optional_text tells NULL and empty
  // apart.
  const auto* data = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string> SqliteStatement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// A NULL column reads as 0; optional_integer tells NULL apart.
int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<int64_t> SqliteStatement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

}  // namespace feruna
