#include "sync/postgres/pg_health_probe.h"

#include "sync/postgres/pg_failure.h"

namespace feruna {

Result<Unit, SyncStoreError> PgHealthProbe::check() {
  const PgDeadline deadline = pg_deadline_after(kBudget);
  std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
  Result<Unit, SyncStoreError> checked =
      lock.try_lock_until(deadline)
          ? round_trip(deadline)
          : make_err(SyncStoreError::busy_database("an earlier health check still waits"));
  if (checked) return checked;
  report_pg_failure("health check: " + checked.error().text());
  return make_err(SyncStoreError::busy_database("PostgreSQL cannot be reached"));
}

Result<Unit, SyncStoreError> PgHealthProbe::round_trip(PgDeadline deadline) {
  if (connection_) {
    if (!connection_->closed_by_server() && connection_->ping(deadline)) return Unit{};
    connection_.reset();  // the server may have closed it since the last check: one new try
  }
  FERUNA_TRY(auto opened, PgConnection::connect(url_, timeouts_, deadline));
  connection_.emplace(std::move(opened));
  auto answered = connection_->ping(deadline);
  if (!answered) connection_.reset();
  return answered;
}

}  // namespace feruna
