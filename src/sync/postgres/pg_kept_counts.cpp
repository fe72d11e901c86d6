/*
 * Reads the three kept figures with one statement of three scalar subqueries and returns them as a
 * StoreCounts.
 */
#include "sync/postgres/pg_kept_counts.h"

#include <algorithm>

namespace feruna {

Result<StoreCounts, SyncStoreError> read_pg_kept_counts(PgConnection& db) {
  FERUNA_TRY(auto found, db.exec("SELECT "
                                 "(SELECT COALESCE(MAX(row_count), 0) FROM table_row_counts "
                                 "WHERE table_name = 'decks'), "
                                 "(SELECT COALESCE(MAX(row_count), 0) FROM table_row_counts "
                                 "WHERE table_name = 'auth_sessions'), "
                                 "(SELECT COALESCE(MAX(byte_count), 0) FROM deck_bundle_totals)"));
  const auto figure = [&](int column) {
    // COALESCE gives 0 when no kept row exists yet, and a negative figure is clamped to 0 so that
    // the cast to uint64_t cannot wrap it into a huge count.
    return static_cast<uint64_t>(std::max<int64_t>(found.integer(0, column), 0));
  };
  return StoreCounts{figure(0), figure(1), figure(2)};
}

}  // namespace feruna
