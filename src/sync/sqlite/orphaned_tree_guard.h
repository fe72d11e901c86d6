#pragma once
// The guard that keeps a lost database from erasing the bundle tree. Reconciliation
// removes the bundle files of decks without a row; against a database that was removed,
// truncated or restored empty, every deck lacks its row and every bundle would go. Such a
// state is refused until the operator restores the database or moves the tree away.

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Before the database is opened: when the database file is missing or empty (0 bytes)
// while a deck directory under root/bundles holds a bundle file, InvalidMetadata "sync
// server database {path} is missing or empty but {bundles} holds bundle files; restore the
// database or move {bundles} away". The database is then not created, so the refusal holds
// for every operation.
Result<Unit, SyncStoreError> refuse_missing_database(const OpenStorageRoot& root,
                                                     const std::filesystem::path& database);

// After the database is opened: when the decks table is empty while a deck directory holds
// a bundle file that reconciliation would remove (modified at least the grace period
// before `now`), InvalidMetadata "sync server database {path} has no decks but {bundles}
// holds bundle files; restore the database or move {bundles} away".
// Younger files may belong to an upload of a first deck that is committing right now.
Result<Unit, SyncStoreError> refuse_empty_database(SqliteConnection& db,
                                                   const OpenStorageRoot& root,
                                                   const std::filesystem::path& database,
                                                   int64_t now);

}  // namespace feruna
