#pragma once
// SqliteConnection and SqliteStatement: owners of one SQLite connection and one prepared
// statement. Every failure is a SyncStoreError of kind Database with SQLite's error text,
// judged busy or not by sqlite_failure.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class SqliteStatement;

class SqliteConnection {
 public:
  // Opens `path` read-write with creation, URI names and no mutex.
  static Result<SqliteConnection, SyncStoreError> open(const std::string& path);
  // Opens an existing `path` read-write without creating it (a read may still roll back
  // what a killed writer left in its journal).
  static Result<SqliteConnection, SyncStoreError> open_existing(const std::string& path);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Runs a batch of statements that take no parameters.
  Result<Unit, SyncStoreError> exec(std::string_view sql);
  Result<SqliteStatement, SyncStoreError> prepare(std::string_view sql);
  // Like prepare, but the statement is parsed once per connection and kept for the next
  // call with the same text: the returned statement is reset, not finalized, when it goes.
  // For the few statements a kept connection runs every time; one user at a time.
  Result<SqliteStatement, SyncStoreError> prepare_kept(std::string_view sql);
  // Rolls back if a transaction is still open; errors are ignored, the caller already
  // has the error it reports.
  void rollback_if_open();
  // Runs "BEGIN IMMEDIATE" or "BEGIN DEFERRED" as a kept statement.
  Result<Unit, SyncStoreError> begin(bool immediate);
  // Runs "COMMIT" as a kept statement; when it fails and the transaction is still open, rolls back.
  Result<Unit, SyncStoreError> commit();

  sqlite3* handle() const { return db_; }
  // The current error of this connection as a Database error.
  SyncStoreError last_error() const;

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  static Result<SqliteConnection, SyncStoreError> open_with(const std::string& path, int flags);
  Result<Unit, SyncStoreError> run_kept(std::string_view sql);
  // Finalizes the kept statements and closes the connection.
  void close();
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1 as in "?1".
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, const std::optional<std::string>& text);  // NULL if absent
  SqliteStatement& bind(int index, std::optional<int64_t> value);            // NULL if absent

  // Advances to the next row: true with a row, false when done.
  Result<bool, SyncStoreError> step();
  // Steps until done, for statements that return no rows.
  Result<Unit, SyncStoreError> run();

  bool is_null(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  int64_t integer(int column) const;
  std::optional<int64_t> optional_integer(int column) const;

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, bool kept = false)
      : db_(db), stmt_(stmt), kept_(kept) {}

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool kept_;                   // owned by the connection: reset rather than finalized
  int bind_error_ = SQLITE_OK;  // the first failed bind, reported by step()
};

}  // namespace feruna
