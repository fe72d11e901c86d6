#pragma once
// Transactions and advisory locks on a PgConnection. Writers that read before they write
// take transaction-scoped advisory locks, so that servers sharing the database order them
// as one SQLite writer lock would, without serialisation failures to retry.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// What an advisory lock guards; the key within the space is hashed.
enum class PgLockSpace : int32_t {
  Schema = 1,       // schema creation and migrations, key ""
  ServerUsage = 2,  // the server-wide storage total, key ""
  Owner = 3,        // an owner's decks and quotas, key: the owner identity
  Deck = 4,         // one deck UUID, key: the UUID
  Logins = 5,       // pending-login and login-start counts, key ""
};

// Takes the lock until the transaction ends; waits while another holds it.
Result<Unit, SyncStoreError> lock_for_transaction(PgConnection& db, PgLockSpace space,
                                                  std::string_view key);

// `begin` (e.g. "BEGIN"), then `body(db)` returning Result<T, SyncStoreError>, then COMMIT.
// A failed body or COMMIT is rolled back and its error returned; a connection whose
// rollback fails is left inside the transaction, so the pool closes it.
template <typename T, typename Body>
Result<T, SyncStoreError> pg_transaction(PgConnection& db, std::string_view begin, Body&& body) {
  FERUNA_RETURN_IF_ERROR(db.exec(begin));
  Result<T, SyncStoreError> outcome = body(db);
  if (outcome) {
    auto committed = db.exec("COMMIT");
    if (committed) return outcome;
    outcome = make_err(std::move(committed).error());
  }
  (void)db.exec("ROLLBACK");
  return outcome;
}

}  // namespace feruna
