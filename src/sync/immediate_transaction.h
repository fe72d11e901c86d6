#pragma once
// in_immediate_transaction: runs a read-then-write sequence so that no other writer can
// interleave between its reads and its writes.

#include "base/result.h"
#include "sync/sqlite_connection.h"
#include "sync/sync_store_error.h"

namespace feruna {

// "BEGIN IMMEDIATE", then `body(db)` returning Result<T, SyncStoreError>, then "COMMIT".
// When the body fails the transaction is rolled back and the body's error returned; a
// failed COMMIT is rolled back and returned.
template <typename T, typename Body>
Result<T, SyncStoreError> in_immediate_transaction(SqliteConnection& db, Body&& body) {
  FERUNA_RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  Result<T, SyncStoreError> outcome = body(db);
  if (!outcome) {
    db.rollback_if_open();
    return outcome;
  }
  FERUNA_RETURN_IF_ERROR(db.commit());
  return outcome;
}

}  // namespace feruna
