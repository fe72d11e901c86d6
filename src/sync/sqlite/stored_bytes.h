#pragma once
// The bytes each deck's bundle files take, kept in the table deck_bundle_sizes beside the
// decks table, so that quotas and usage are read from the database instead of a walk of
// the bundle tree, and their running total in deck_bundle_totals, which the table's
// triggers keep (sync_schema.h). The sizes are derived: open() rebuilds them from the tree
// at every start, and every change of a deck row writes its size in the same transaction.

#include <cstdint>
#include <map>
#include <string>

#include "base/result.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Rewrites the table in one transaction: each deck row gets the bytes of the regular files in
// its deck directory (0 without one); nothing else is kept. The total is set to their sum.
// Errors: InvalidMetadata "invalid deck UUID in database: {reason}" and those of
// deck_stored_bytes.
Result<Unit, SyncStoreError> rebuild_stored_bytes(SqliteConnection& db, const BundleStore& bundles);

// Records the deck's bytes (an update, so that the total's trigger sees the old size);
// runs inside the caller's transaction.
Result<Unit, SyncStoreError> record_stored_bytes(SqliteConnection& db, const std::string& deck_uuid,
                                                 uint64_t bytes);

// Drops the deck's bytes with its row; inside the caller's transaction.
Result<Unit, SyncStoreError> forget_stored_bytes(SqliteConnection& db,
                                                 const std::string& deck_uuid);

// The bytes of the owner's decks, summed through the owner's index.
Result<uint64_t, SyncStoreError> owner_stored_bytes(SqliteConnection& db,
                                                    const std::string& owner_identity);

// Each of the owner's decks that has its bytes recorded, by UUID.
Result<std::map<std::string, uint64_t>, SyncStoreError> owner_deck_stored_bytes(
    SqliteConnection& db, const std::string& owner_identity);

// The bytes of every deck: the running total, one row whatever the store's size.
Result<uint64_t, SyncStoreError> all_stored_bytes(SqliteConnection& db);

}  // namespace feruna
