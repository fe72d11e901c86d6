#pragma once
// The store's figures as the database keeps them: the row counts of decks and auth_sessions
// (table_row_counts) and the running total of the stored bytes (deck_bundle_totals), each
// one row that triggers keep (sync_schema.h), so reading them costs the same whatever the
// store holds.

#include "base/result.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// The kept figures, read by one statement (so from one moment) on a version-10 database.
Result<StoreCounts, SyncStoreError> read_kept_counts(SqliteConnection& db);

// Sets the kept row counts to the rows there are, in one write transaction. Whatever wrote
// the rows without the triggers, a start sets the counts right again, as it does the total.
Result<Unit, SyncStoreError> reset_kept_row_counts(SqliteConnection& db);

}  // namespace feruna
