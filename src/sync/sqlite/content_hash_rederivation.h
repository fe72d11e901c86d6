#pragma once
// Re-derivation of recorded content hashes in the SQLite store. The content hash of a deck
// uploaded with its study history is that of the derived content-only bundle; a shared
// download derives it afresh, so a hash recorded by another derivation engine
// (derivation_version.h) would differ from the bytes served. Rows that were uploaded as
// content bundles hold the hash of their own bytes and are never touched.

#include "base/result.h"
#include "sync/bundle_blob_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/rederivation_report.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Every row with a study-history hash and a derivation_version other than
// kDerivationVersion gets the hash of a fresh derivation of its stored bundle and the
// current version. Then every row still without a content length (written before lengths
// were recorded) gets it: a study-history row by the same derivation, which a shared
// download would otherwise make twice each time; a content row from its bundle file's size,
// unread. One row per statement (a crash leaves the rows done so far done; the next start
// continues with the rest), one bundle in memory at a time; once done, a start only finds
// no row. A row whose bundle file is missing or damaged, or whose data is invalid, is
// skipped with a warning and keeps its hash and length (storage checks report it).
// Progress on standard error (RederivationReport), one report per pass; nothing is printed
// when no row needs it. Errors: the database's.
Result<RederivationCounts, SyncStoreError> rederive_content_hashes(SqliteConnection& db,
                                                                   const BundleBlobStore& bundles);

}  // namespace feruna
