/*
 * Reads the store's kept figures and resets the kept row counts. read_kept_counts takes all three
 * figures from one prepared statement, so they come from one moment. reset_kept_row_counts runs
 * the schema's recount statement inside one write transaction.
 */
#include "sync/sqlite/kept_counts.h"

#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

// Clamps at zero before the unsigned cast, so a stored -3 reads as 0 rather than wrapping to a
// huge count.
uint64_t non_negative(int64_t value) { return static_cast<uint64_t>(value > 0 ? value : 0); }

}  // namespace

Result<StoreCounts, SyncStoreError> read_kept_counts(SqliteConnection& db) {
  FERUNA_TRY(auto statement,
             db.prepare_kept(
                 "SELECT (SELECT row_count FROM table_row_counts WHERE table_name = 'decks'), "
                 "(SELECT row_count FROM table_row_counts WHERE table_name = 'auth_sessions'), "
                 "(SELECT bytes FROM deck_bundle_totals)"));
  FERUNA_TRY(auto row, statement.step());
  // A step with no row gives a default StoreCounts instead of an error.
  if (!row) return StoreCounts{};
  return StoreCounts{non_negative(statement.integer(0)), non_negative(statement.integer(1)),
                     non_negative(statement.integer(2))};
}

Result<Unit, SyncStoreError> reset_kept_row_counts(SqliteConnection& db) {
  // An immediate begin asks for the write lock before the recount runs, so the counts are stored
  // from the same rows they were counted from.
  return in_transaction<Unit>(db, TransactionBegin::Immediate,
                              [](SqliteConnection& tx) { return tx.exec(kRecountRows); });
}

}  // namespace feruna
