/*
 * Hands out pooled PostgreSQL connections under one mutex and condition variable. acquire either
 * takes a free connection or reserves a slot through take, and opens a new connection outside the
 * lock. A lease's destructor returns its connection through give_back. open_ counts free and
 * leased connections plus reserved slots. close and after_failed_connect lower it and wake
 * waiters, so a freed slot or returned connection can be claimed. A connection that the server
 * closed makes close drop every free connection as well.
 */
#include "sync/postgres/pg_connection_pool.h"

#include <algorithm>
#include <iterator>

#include "sync/postgres/pg_failure.h"

namespace feruna {

// A moved-from lease has a null pool_, so only the last holder hands the connection back.
PgLease::~PgLease() {
  if (pool_ != nullptr && connection_) pool_->give_back(std::move(*connection_));
}

PgConnectionPool::PgConnectionPool(std::string url, size_t size, PgTimeouts timeouts)
    : url_(std::move(url)), size_(std::max<size_t>(size, 1)), timeouts_(timeouts) {}

Result<PgLease, SyncStoreError> PgConnectionPool::acquire() {
  // One deadline covers the whole call, across every retry of the loop below.
  const PgDeadline deadline = pg_deadline_after(timeouts_.wait);
  // Set after a refused connect while others are open. From then on this caller waits for a
  // handed-back connection and opens a new one only when none is open.
  bool only_handed_back = false;
  for (;;) {
    FERUNA_TRY(std::optional<PgConnection> pooled, take(deadline, only_handed_back));
    if (pooled) {
      if (!pooled->closed_by_server()) {
        pooled->mark_reused();
        return PgLease(*this, std::move(*pooled));
      }
      // close also counts it out of open_ and drops every free connection, since the server went
      // away.
      close(std::move(*pooled), /*server_went_away=*/true);
      continue;
    }
    // Connecting takes a round trip or more: done outside the lock, with the slot reserved.
    auto opened = PgConnection::connect(url_, timeouts_, deadline);
    if (opened) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Written under the lock because after_failed_connect reads it there.
      connected_once_ = true;
      return PgLease(*this, std::move(opened).value());
    }
    // False means no other connection is open, so there is nothing to wait for and the connect
    // error goes to the caller.
    if (!after_failed_connect(opened.error())) return make_err(std::move(opened).error());
    only_handed_back = true;
  }
}

Result<std::optional<PgConnection>, SyncStoreError> PgConnectionPool::take(PgDeadline deadline,
                                                                           bool only_handed_back) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Example: size 4 with 3 open gives ready at once. With only_handed_back set, it gives ready
  // only when a connection is free or open_ has fallen to 0.
  const bool ready = returned_.wait_until(lock, deadline, [&] {
    return !free_.empty() || (open_ < size_ && (!only_handed_back || open_ == 0));
  });
  if (!ready) {
    return make_err(SyncStoreError::busy_database("no PostgreSQL connection became free in time"));
  }
  if (!free_.empty()) {
    std::optional<PgConnection> connection(std::move(free_.back()));
    free_.pop_back();
    return connection;
  }
  // Reserving the slot before connecting keeps concurrent acquires from opening more than size_
  // connections.
  ++open_;
  return std::optional<PgConnection>();
}

bool PgConnectionPool::after_failed_connect(const SyncStoreError& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Releases the slot reserved in take, and wakes waiters that may now open one.
  --open_;
  returned_.notify_all();
  if (open_ > 0) return true;
  // A failure before the pool ever connected is not reported here; the caller still gets the
  // error.
  if (connected_once_) report_pg_failure(error.text());
  return false;
}

void PgConnectionPool::give_back(PgConnection connection) {
  const bool server_went_away = connection.lost_a_connection();
  // A connection left in a transaction or unusable is closed rather than pooled.
  if (!connection.idle() || server_went_away) {
    close(std::move(connection), server_went_away);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(connection));
  returned_.notify_all();
}

void PgConnectionPool::close(PgConnection connection, bool server_went_away) {
  // Declared before the lock, so these connections are finished only after the lock is released.
  std::vector<PgConnection> closing;  // closed once the lock is released
  closing.push_back(std::move(connection));
  std::lock_guard<std::mutex> lock(mutex_);
  if (server_went_away) {
    std::move(free_.begin(), free_.end(), std::back_inserter(closing));
    free_.clear();
  }
  // Subtracts the held connection plus every free one moved in.
  open_ -= closing.size();
  returned_.notify_all();
}

}  // namespace feruna
