#pragma once
// PgConnectionPool: at most `size` open connections to one database, shared by every thread.
// A caller takes a connection for one store operation and hands it back when its lease ends.
// Connections are opened on demand, and one that is broken or left inside a transaction is
// closed instead of being handed out again. Nobody waits longer than the wait of PgTimeouts
// for a connection, and the pool forgets its connections when the server went away.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_timeouts.h"

namespace feruna {

class PgConnectionPool;

class PgLease {
 public:
  PgLease(PgConnectionPool& pool, PgConnection connection)
      : pool_(&pool), connection_(std::move(connection)) {}
  PgLease(PgLease&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}
  PgLease& operator=(PgLease&&) = delete;
  PgLease(const PgLease&) = delete;
  PgLease& operator=(const PgLease&) = delete;
  ~PgLease();

  PgConnection& operator*() { return *connection_; }
  PgConnection* operator->() { return &*connection_; }

 private:
  PgConnectionPool* pool_;
  std::optional<PgConnection> connection_;
};

class PgConnectionPool {
 public:
  // `size` is at least 1.
  PgConnectionPool(std::string url, size_t size, PgTimeouts timeouts = {});

  // A free connection (one the server closed meanwhile is dropped, and with it every free
  // one: the server went down or restarted), else a new one while fewer than `size` are
  // open, else one handed back by another lease. When the server refuses a new connection
  // while others of the pool are open, it may have met a connection limit: the caller waits
  // for one of those instead. All of it within timeouts.wait; Busy "no PostgreSQL connection
  // became free in time" after that, or PgConnection::connect's error, which is reported on
  // standard error once the pool has had a connection.
  Result<PgLease, SyncStoreError> acquire();

 private:
  friend class PgLease;
  void give_back(PgConnection connection);
  // A free connection, or none when the caller may open one (counted as open already).
  Result<std::optional<PgConnection>, SyncStoreError> take(PgDeadline deadline,
                                                           bool only_handed_back);
  // Closes a connection the caller held, and every free one when the server went away.
  void close(PgConnection connection, bool server_went_away);
  // Gives the reserved slot back; true when other connections of the pool are open (the
  // caller waits for one), else reports the error if the pool ever had a connection.
  bool after_failed_connect(const SyncStoreError& error);

  const std::string url_;
  const size_t size_;
  const PgTimeouts timeouts_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<PgConnection> free_;  // guarded by mutex_
  size_t open_ = 0;                 // guarded by mutex_; free and leased
  bool connected_once_ = false;     // guarded by mutex_
};

}  // namespace feruna
