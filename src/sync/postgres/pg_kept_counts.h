#pragma once
// The store's figures as the PostgreSQL database keeps them: the row counts of decks and
// auth_sessions (table_row_counts) and the running total of the stored bytes
// (deck_bundle_totals), each one row that triggers keep (pg_schema.cpp), so reading them
// costs the same whatever the store holds.

#include "base/result.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// The kept figures, read by one statement, so from one moment.
Result<StoreCounts, SyncStoreError> read_pg_kept_counts(PgConnection& db);

}  // namespace feruna
