#pragma once
// PgHealthProbe: the health check's own connection to the database, apart from the pool,
// so that requests which hold every pooled connection (waiting on a lock, say) or a
// connection limit they filled never keep the health check from answering at once. Checks
// that arrive together share one round trip, so a balancer's checks cost the database one
// statement at a time however many come in.

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // kBudget. A check that arrives while another's round trip is under way waits for that one
  // and takes its outcome. Busy "PostgreSQL cannot be reached" otherwise, with the reason on
  // standard error.
  Result<Unit, SyncStoreError> check();

 private:
  // The outcome of the round trip under way when the caller came, within `deadline`.
  Result<Unit, SyncStoreError> await_probe(std::unique_lock<std::mutex>& lock, PgDeadline deadline);
  Result<Unit, SyncStoreError> round_trip(PgDeadline deadline);

  const std::string url_;
  const PgTimeouts timeouts_;
  std::mutex mutex_;
  std::condition_variable probe_finished_;
  bool probing_ = false;                                // guarded by mutex_
  uint64_t finished_probes_ = 0;                        // guarded by mutex_
  Result<Unit, SyncStoreError> last_outcome_ = Unit{};  // guarded by mutex_
  std::optional<PgConnection> connection_;              // only for the caller that set probing_
};

}  // namespace feruna
