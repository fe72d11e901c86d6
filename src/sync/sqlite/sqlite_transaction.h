#pragma once
// Scoped SQLite transactions: whatever path leaves the scope, an uncommitted transaction is
// rolled back, so no early return can forget it.

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Rolls back the connection's open transaction, if any, when it goes out of scope; after
// a successful COMMIT there is none and it does nothing.
class RollbackGuard {
 public:
  explicit RollbackGuard(SqliteConnection& db) : db_(db) {}
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;
  ~RollbackGuard() { db_.rollback_if_open(); }

 private:
  SqliteConnection& db_;
};

// Deferred for reads and migrations; Immediate for a read-then-write sequence, so that no
// other writer can interleave between its reads and its writes.
enum class TransactionBegin { Deferred, Immediate };

// BEGIN, then `body(db)` returning Result<T, SyncStoreError>, then COMMIT. When the body
// fails the transaction is rolled back and the body's error returned; a failed COMMIT is
// rolled back and returned.
template <typename T, typename Body>
Result<T, SyncStoreError> in_transaction(SqliteConnection& db, TransactionBegin begin,
                                         Body&& body) {
  FERUNA_RETURN_IF_ERROR(db.begin(begin == TransactionBegin::Immediate));
  const RollbackGuard guard(db);
  Result<T, SyncStoreError> outcome = body(db);
  if (!outcome) return outcome;
  FERUNA_RETURN_IF_ERROR(db.commit());
  return outcome;
}

}  // namespace feruna
