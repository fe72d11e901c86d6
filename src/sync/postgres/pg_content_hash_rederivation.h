#pragma once
// Re-derivation of recorded content hashes in the PostgreSQL store, for the same reason
// and with the same rules as the SQLite store's (content_hash_rederivation.h).

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"
#include "sync/rederivation_report.h"

namespace feruna {

// Every row with a study-history hash and a derivation_version other than
// kDerivationVersion gets the hash of a fresh derivation of its stored bundle and the
// current version. Then every row still without a content length (written before lengths
// were recorded) gets it: a study-history row by the same derivation, a content row from its
// bundle's recorded byte count, unread. Each row is one transaction under the deck's lock
// that first checks the row still needs the work, so that servers starting together do each
// row once and an upload never interleaves with it, and a crash leaves the rows done so far
// done; one bundle is read at a time, a large one from a mapped copy (pg_bundle_view.h). A
// row whose bundle is missing or incomplete, does not match its recorded hash or cannot be
// derived is skipped with a warning and keeps its hash and length. Progress on standard error
// (RederivationReport), one report per pass; nothing is printed when no row needs it.
// Errors: the database's, and the Io errors of read_pg_bundle_view.
Result<RederivationCounts, SyncStoreError> rederive_pg_content_hashes(PgConnection& db);

}  // namespace feruna
