#pragma once
// The storage limits of an upload, on the stored bytes the database records.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// UploadRejected by decide_owner_storage and then decide_server_storage when an upload that
// keeps `n` bytes is added to the owner's recorded bytes, and to every deck's recorded bytes
// plus the root's own files. The uploaded deck's current file still counts. Each limit is
// read only when it is set.
Result<Unit, SyncStoreError> check_storage_quotas(SqliteConnection& db, const BundleStore& bundles,
                                                  const std::string& owner, uint64_t n,
                                                  const SyncLimits& limits);

}  // namespace feruna
