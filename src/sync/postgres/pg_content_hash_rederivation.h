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
// current version. Each row is one transaction under the deck's lock, so that servers
// starting together or an upload never interleave with it, and a crash leaves the rows done
// so far done; one bundle is read at a time, a large one from a mapped copy
// (pg_bundle_view.h). A row whose bundle is incomplete, does not match its recorded hash or
// cannot be derived is skipped with a warning and keeps its hash. Progress on standard error
// (RederivationReport); nothing is printed when no row needs it. Errors: the database's, and
// the Io errors of read_pg_bundle_view.
Result<RederivationCounts, SyncStoreError> rederive_pg_content_hashes(PgConnection& db);

}  // namespace feruna
