/*
 * Takes a PostgreSQL advisory lock, held until the current transaction ends, keyed by the lock
 * space's number and hashtext of the key.
 */
#include "sync/postgres/pg_transaction.h"

#include <string>

namespace feruna {

Result<Unit, SyncStoreError> lock_for_transaction(PgConnection& db, PgLockSpace space,
                                                  std::string_view key) {
  FERUNA_RETURN_IF_ERROR(db.exec("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))",
                                 {static_cast<int64_t>(space), key}));
  return Unit{};
}

}  // namespace feruna
