#include "sync/postgres/pg_connection_pool.h"

#include <algorithm>

namespace feruna {

PgLease::~PgLease() {
  if (pool_ != nullptr && connection_) pool_->give_back(std::move(*connection_));
}

PgConnectionPool::PgConnectionPool(std::string url, size_t size)
    : url_(std::move(url)), size_(std::max<size_t>(size, 1)) {}

Result<PgLease, SyncStoreError> PgConnectionPool::acquire() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty() || open_ < size_; });
    if (!free_.empty()) {
      PgConnection connection = std::move(free_.back());
      free_.pop_back();
      return PgLease(*this, std::move(connection));
    }
    ++open_;
  }
  // Connecting takes a round trip or more: done outside the lock, with the slot reserved.
  auto connection = PgConnection::connect(url_);
  if (!connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    returned_.notify_one();
    return make_err(std::move(connection).error());
  }
  return PgLease(*this, std::move(connection).value());
}

void PgConnectionPool::give_back(PgConnection connection) {
  const bool reusable = connection.idle();
  std::lock_guard<std::mutex> lock(mutex_);
  if (reusable) {
    free_.push_back(std::move(connection));
  } else {
    --open_;
  }
  returned_.notify_one();
}

}  // namespace feruna
