#pragma once
// PgConnectionPool: at most `size` open connections to one database, shared by every thread.
// A caller takes a connection for one store operation and hands it back when its lease ends;
// when all are leased it waits. Connections are opened on demand, and one that is broken or
// left inside a transaction is closed instead of being handed out again.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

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
  PgConnectionPool(std::string url, size_t size);

  // A connection, opening one when none is free and fewer than `size` are open; otherwise
  // waits for one. Fails with PgConnection::connect's error.
  Result<PgLease, SyncStoreError> acquire();

 private:
  friend class PgLease;
  void give_back(PgConnection connection);

  const std::string url_;
  const size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<PgConnection> free_;  // guarded by mutex_
  size_t open_ = 0;                 // guarded by mutex_; free and leased
};

}  // namespace feruna
