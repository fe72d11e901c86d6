#pragma once
// SqliteConnectionPool: the persistent store's kept connections. An operation leases one,
// uses it like any SqliteConnection (its prepared statements stay parsed for the next
// lease) and hands it back when the lease ends, rolled back if a transaction is still
// open. A few idle connections are kept; a lease beyond them opens one more, so nobody
// waits for a connection. Thread-safe.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

class SqliteConnectionPool;

// A leased connection; it goes back to its pool when destroyed.
class PooledConnection : public SqliteConnection {
 public:
  PooledConnection(SqliteConnection db, SqliteConnectionPool* pool)
      : SqliteConnection(std::move(db)), pool_(pool) {}
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

 private:
  SqliteConnectionPool* pool_;
};

class SqliteConnectionPool {
 public:
  using Opener = std::function<Result<SqliteConnection, SyncStoreError>()>;

  // `open` makes a new connection when none is idle; at most `max_idle` are kept.
  explicit SqliteConnectionPool(Opener open, size_t max_idle = 8)
      : open_(std::move(open)), max_idle_(max_idle) {}

  Result<PooledConnection, SyncStoreError> acquire();
  // Keeps `db` for the next lease, or closes it when enough are idle.
  void give_back(SqliteConnection db);

 private:
  Opener open_;
  size_t max_idle_;
  std::mutex mutex_;
  std::vector<SqliteConnection> idle_;
};

}  // namespace feruna
