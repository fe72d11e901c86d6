/*
 * Leases SQLite connections. `acquire` takes the most recently returned idle connection under the
 * mutex, or opens a new one outside it. The lease's destructor rolls back any open transaction and
 * hands the connection to `give_back`, which keeps it unless `max_idle_` are already idle.
 */
#include "sync/sqlite/connection_pool.h"

#include <utility>

namespace feruna {

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : SqliteConnection(std::move(other)), pool_(std::exchange(other.pool_, nullptr)) {}

PooledConnection::~PooledConnection() {
  if (pool_ == nullptr || handle() == nullptr) return;
  rollback_if_open();
  pool_->give_back(std::move(*static_cast<SqliteConnection*>(this)));
}

Result<PooledConnection, SyncStoreError> SqliteConnectionPool::acquire() {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      SqliteConnection db = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(std::move(db), this);
    }
  }
  FERUNA_TRY(auto db, open_());
  return PooledConnection(std::move(db), this);
}

void SqliteConnectionPool::give_back(SqliteConnection db) {
  std::unique_lock lock(mutex_);
  if (idle_.size() >= max_idle_) {
    lock.unlock();  // closed outside the lock: closing touches the file system
    return;
  }
  idle_.push_back(std::move(db));
}

}  // namespace feruna
