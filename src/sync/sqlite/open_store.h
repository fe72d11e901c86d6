#pragma once
// open_store: how every operation of the persistent store begins. Opens the database and
// repairs the bundle tree that an interrupted operation may have left behind, so that no
// separate start-up repair is needed.

#include <filesystem>

#include "base/result.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {

// 1. the missing-database guard (orphaned_tree_guard.h), then open_database;
// 2. ensure the storage directory; the empty-database guard;
// 3. delete-tombstone recovery in root/bundles: a tombstone whose deck row is gone is
//    removed ("could not remove committed sync server delete tombstone"); one whose row
//    exists is left alone while a deletion of this process may still own it
//    (in_flight_work.h), and otherwise moved back when the deck directory is missing and otherwise
//    merged into that directory without replacing a file ("could not restore sync server bundle
//    directory from delete tombstone"), the rest removed ("could not remove stale sync
//    server delete tombstone");
// 4. every deck directory is reconciled with its row's revision (or none), the row read
//    again before a file below that revision goes.
// Steps 3 and 4 are skipped when root/bundles cannot be inspected; entries that vanish
// while they run count as done. Extra errors: InvalidMetadata "invalid deck UUID in
// database: {reason}" and "sync server bundle path must not be a symlink: {path}".
// Returns the open connection.
Result<SqliteConnection, SyncStoreError> open_store(const BundleStore& bundles,
                                                    const DatabaseOptions& options);

// Steps 2 to 4 on an open database: the empty-database guard, the tombstones and every deck
// directory. Safe beside running operations of this process: their young work is left
// alone, and each removal is decided by the rows as they read at that moment.
Result<Unit, SyncStoreError> repair_bundle_tree(SqliteConnection& db, const BundleStore& bundles);

}  // namespace feruna
