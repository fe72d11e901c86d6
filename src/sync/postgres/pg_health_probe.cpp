/*
 * Lets only one health round trip run at a time. The first caller probes outside the lock and
 * publishes the outcome, and callers arriving meanwhile wait for that probe and share its outcome.
 * One connection is kept between checks; when it is gone or fails its ping, a single fresh
 * connection is tried. Failures go to standard error, and the caller gets a fixed Busy text.
 */
#include "sync/postgres/pg_health_probe.h"

#include "sync/postgres/pg_failure.h"

namespace feruna {

Result<Unit, SyncStoreError> PgHealthProbe::check() {
  const PgDeadline deadline = pg_deadline_after(kBudget);
  std::unique_lock<std::mutex> lock(mutex_);
  Result<Unit, SyncStoreError> checked = Unit{};
  // A probe is running, so this caller waits for it instead of starting a second one.
  if (probing_) {
    checked = await_probe(lock, deadline);
  } else {
    probing_ = true;
    // Unlocked so other callers can queue; probing_ keeps them from probing too.
    lock.unlock();
    checked = round_trip(deadline);
    lock.lock();
    last_outcome_ = checked;
    ++finished_probes_;
    probing_ = false;
    probe_finished_.notify_all();
  }
  lock.unlock();
  if (checked) return checked;
  // Details go to standard error only; the caller sees a fixed text.
  report_pg_failure("health check: " + checked.error().text());
  return make_err(SyncStoreError::busy_database("PostgreSQL cannot be reached"));
}

Result<Unit, SyncStoreError> PgHealthProbe::await_probe(std::unique_lock<std::mutex>& lock,
                                                        PgDeadline deadline) {
  // finished_probes_ + 1 names the probe in flight when this caller arrived.
  const uint64_t awaited = finished_probes_ + 1;
  if (!probe_finished_.wait_until(lock, deadline, [&] { return finished_probes_ >= awaited; })) {
    return make_err(SyncStoreError::busy_database("an earlier health check still waits"));
  }
  return last_outcome_;
}

Result<Unit, SyncStoreError> PgHealthProbe::round_trip(PgDeadline deadline) {
  if (connection_) {
    // A failed ping falls through to one fresh connection.
    if (!connection_->closed_by_server() && connection_->ping(deadline)) return Unit{};
    connection_.reset();  // the server may have closed it since the last check: one new try
  }
  FERUNA_TRY(auto opened, PgConnection::connect(url_, timeouts_, deadline));
  connection_.emplace(std::move(opened));
  auto answered = connection_->ping(deadline);
  // A connection that could not answer is not kept for the next check.
  if (!answered) connection_.reset();
  return answered;
}

}  // namespace feruna
