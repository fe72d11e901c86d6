#pragma once
// The account snapshot of the SQLite store, on one connection: shared by the store and by
// the admin tool, which reads it beside a running server.

#include <string>

#include "base/result.h"
#include "sync/account_snapshot.h"
#include "sync/bundle_blob_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// AccountRepository::read_account_snapshot. One read transaction reads the records and
// opens every deck's bundle file while it holds: an open file keeps its bytes when an
// upload replaces it afterwards. A file that has gone already was replaced after the
// transaction began, and the snapshot is taken again (a few times, then the open's error
// stands). The reader gets the files after the transaction has ended, each read a slice at
// a time, with its path as the location. Errors: the database's, open_bundle_file's, Io
// "could not read sync server bundle file" for a failed or short read, the reader's.
Result<Unit, SyncStoreError> read_sqlite_account_snapshot(SqliteConnection& db,
                                                          const BundleBlobStore& bundles,
                                                          const std::string& owner_identity,
                                                          AccountSnapshotReader& reader);

}  // namespace feruna
