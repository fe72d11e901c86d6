#pragma once
// PgHealthProbe: the health check's own connection to the database, apart from the pool,
// so that requests which hold every pooled connection (waiting on a lock, say) or a
// connection limit they filled never keep the health check from answering at once.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_timeouts.h"

namespace feruna {

class PgHealthProbe {
 public:
  // Connecting, waiting for another check and the round trip together.
  static constexpr std::chrono::milliseconds kBudget{900};

  PgHealthProbe(std::string url, PgTimeouts timeouts) : url_(std::move(url)), timeouts_(timeouts) {}

  // "SELECT 1" on the probe's connection, once more on a new one when that fails, all within
  // kBudget. Busy "PostgreSQL cannot be reached" otherwise, with the reason on standard error.
  Result<Unit, SyncStoreError> check();

 private:
  Result<Unit, SyncStoreError> round_trip(PgDeadline deadline);

  const std::string url_;
  const PgTimeouts timeouts_;
  std::timed_mutex mutex_;
  std::optional<PgConnection> connection_;  // guarded by mutex_
};

}  // namespace feruna
