#pragma once
// check_storage_health: a cheap look at whether the persistent store can work at all, for the
// health check. It only reads: it never creates the database or the bundle tree, never
// migrates and never repairs.

#include <filesystem>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/kept_health_connections.h"

namespace feruna {

// Ok when the root and "bundles" are each a directory or absent (the store makes them), and
// the database file is absent (a fresh root) or opens and holds either no version table or exactly
// one version row of 1 to 4. Otherwise the first problem: the storage checks' errors (contexts
// "could not inspect sync server storage directory", "could not inspect sync server bundle
// directory", "could not inspect sync server database file"), the Database error of opening
// or reading the database (for example "file is not a database"), InvalidMetadata
// "unsupported sync server schema version", or the lost-database refusals of
// orphaned_tree_guard.h, which every storage operation would also answer. With `kept`, a
// connection is reused from it and handed back after a check that passed.
Result<Unit, SyncStoreError> check_storage_health(const std::filesystem::path& root,
                                                  KeptHealthConnections* kept = nullptr);

}  // namespace feruna
